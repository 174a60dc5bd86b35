#pragma once
// A hub: a titled row of library items ("On Deck", "Top Movies in Drama") written as one "Hub"
// element whose children are the items' own elements. It shows at most the count it was built
// with; `more` tells the client that the hub's key lists more than the row shows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/MetadataItem.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Hub : public MediaObject {
public:
    // Cuts the source container's own children to count when it holds more; every child must be
    // a MetadataItem.
    Hub(std::string hubIdentifier, std::string type, std::string key, std::string title, MediaContainer& source, uint64_t count);
    // The caller's list is left as it is.
    Hub(std::string hubIdentifier, std::string type, std::string key, std::string title,
        const std::vector<std::shared_ptr<MetadataItem>>& items, uint64_t count);

    std::string elementName() const override { return "Hub"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    const std::string& hubIdentifier() const { return hubIdentifier_; }
    const std::string& type() const { return type_; }
    const std::string& hubKeyPath() const { return key_; }
    const std::string& title() const { return title_; }
    const std::vector<std::shared_ptr<MetadataItem>>& items() const { return items_; }
    bool more() const { return more_; }

private:
    // "hubKey" lists the shown items, so that a client can fetch exactly this row.
    void setHubKey();

    std::string hubIdentifier_;
    std::string type_;
    std::string key_;
    std::string title_;
    std::vector<std::shared_ptr<MetadataItem>> items_;
    bool more_ = false;
};

}  // namespace vorn::server
