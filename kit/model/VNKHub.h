#pragma once
// A titled, ordered list of items a server or media provider composes for the user (on deck,
// recently added, related rows, search results by type). Screens show one row per hub.

#include "kit/model/VNKContainer.h"

#include <memory>
#include <optional>
#include <string>

class VNKHub : public VNKContainer {
    VNK_MODEL(VNKHub, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKHub> create() { return vn::make<VNKHub>(); }

    std::string defaultElementName() const override { return "Hub"; }

    std::optional<std::string> hubIdentifier, hubKey, summary, title, icon;
    // As the server sent it: never derived from the item count.
    bool more = false;
    bool upNext = false;

    bool isEmpty() const { return metadata().empty(); }
    // "/library/metadata/<k1>,<k2>...": exactly the items the hub carries, for a play request
    // when the hub has no key of its own. Items without a rating key are left out; nothing for a
    // hub without any keyed item.
    std::optional<std::string> syntheticHubKey() const;
    std::string description() const override;
};

using VNKHubPtr = std::shared_ptr<VNKHub>;
