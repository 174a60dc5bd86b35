/*
 * Lists the stored fields of a shared server, maps one attribute whose spelling differs, and
 * builds a short debug text from the two identifiers.
 */
#include "kit/model/VNKUserServerRecord.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"

VNK_MODEL_REGISTER_BY_NAME(VNKUserServerRecord);

void VNKUserServerRecord::declareProperties(VNKModelPropertyList& list) {
    using R = VNKUserServerRecord;
    list.add("iden", &R::iden);
    list.add("serverID", &R::serverID);
    list.add("machineIdentifier", &R::machineIdentifier);
    list.add("name", &R::name);
    list.add("numLibraries", &R::numLibraries);
    list.add("owned", &R::owned);
    list.add("lastSeenAt", &R::lastSeenAt);
}

std::vector<std::pair<std::string, std::string>> VNKUserServerRecord::propertyKeysForAttributeNames() const {
    auto keys = VNKModel::propertyKeysForAttributeNames();
    // The attribute ends in "Id" and the property in "ID", so the name needs a pair of its own;
    // appending it keeps the inherited pairs.
    keys.emplace_back("serverId", "serverID");
    return keys;
}

std::string VNKUserServerRecord::description() const {
    return VNKDebugDescription(className(), this,
                               {{"serverID", std::to_string(serverID)}, {"machineIdentifier", VNKDescriptionText(machineIdentifier)}});
}
