#pragma once
// A server shared with a user, as a "Server" child of a "User" element in the account
// service's user lists. Kept among the user's children; nothing reads it yet.

#include "kit/model/VNKModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class VNKUserServerRecord : public VNKModel {
    VNK_MODEL(VNKUserServerRecord, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Server"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::string description() const override;

    int64_t iden = 0;
    int64_t serverID = 0;
    std::optional<std::string> machineIdentifier, name;
    int64_t numLibraries = 0;
    bool owned = false;
    std::optional<platform::foundation::Date> lastSeenAt;
};
