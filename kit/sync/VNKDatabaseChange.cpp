/*
 * Interprets one change set of the stream and its row actions. An action stores no separate column
 * list: table name, column values, clear markers and facts share one dictionary of extra
 * attributes, told apart by key prefix, and the readers filter it on each call. The kind of action
 * is likewise held only in the element name, so the factories, the type accessors and the parsed
 * document agree without a second field to keep in step.
 */
#include "kit/sync/VNKDatabaseChange.h"

#include "kit/model/VNKModelClassRegistry.h"

VNK_MODEL_REGISTER_BY_NAME(VNKDatabaseChange);
VNK_MODEL_REGISTER_BY_NAME(VNKDatabaseAction);

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const std::string actionMetaPrefix = "meta:";
const std::string actionNullPrefix = "x:";
const std::string actionTableAttribute = "meta:table";

// Text shorter than the prefix is no match and does not throw, since the compare starts at 0 and
// clamps its length.
bool actionHasPrefix(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void VNKDatabaseChange::declareProperties(VNKModelPropertyList& list) { list.add("changestamp", &VNKDatabaseChange::changestamp); }

// The element's name is not consulted: a child with an unfamiliar name still becomes an action,
// and its type then reads as Unknown.
const VNKModelClass* VNKDatabaseChange::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKDatabaseAction::staticModelClass();
}

void VNKDatabaseAction::declareProperties(VNKModelPropertyList& list) { list.add("iden", &VNKDatabaseAction::iden); }

std::shared_ptr<VNKDatabaseAction> VNKDatabaseAction::actionWithElementNameTableIden(const std::string& elementName,
                                                                                     const std::string& table, int64_t iden) {
    auto action = vn::make<VNKDatabaseAction>();
    action->setElementName(elementName);
    action->setTable(table);
    action->iden = iden;
    return action;
}

std::shared_ptr<VNKDatabaseAction> VNKDatabaseAction::addActionWithTableIden(const std::string& table, int64_t iden) {
    return actionWithElementNameTableIden("Add", table, iden);
}
std::shared_ptr<VNKDatabaseAction> VNKDatabaseAction::deleteActionWithTableIden(const std::string& table, int64_t iden) {
    return actionWithElementNameTableIden("Delete", table, iden);
}
std::shared_ptr<VNKDatabaseAction> VNKDatabaseAction::updateActionWithTableIden(const std::string& table, int64_t iden) {
    return actionWithElementNameTableIden("Update", table, iden);
}

std::string VNKDatabaseAction::table() const { return extraData().objectForKey(actionTableAttribute).stringValue(); }

// The table is kept under a "meta:" key so that values() never offers it as a column. The
// dictionary is changed as a local and handed back through the setter.
void VNKDatabaseAction::setTable(const std::string& table) {
    auto extra = extraData();
    extra.setObjectForKey(Value(table), actionTableAttribute);
    setExtraData(std::move(extra));
}

// The match is exact and case-sensitive, so "add" gives Unknown.
VNKDatabaseActionType VNKDatabaseAction::type() const {
    auto& name = elementName();
    if (name == "Add") return VNKDatabaseActionType::Add;
    if (name == "Delete") return VNKDatabaseActionType::Delete;
    if (name == "Update") return VNKDatabaseActionType::Update;
    return VNKDatabaseActionType::Unknown;
}

void VNKDatabaseAction::setType(VNKDatabaseActionType type) {
    switch (type) {
        case VNKDatabaseActionType::Unknown: setElementName("Unknown"); break;
        case VNKDatabaseActionType::Add: setElementName("Add"); break;
        case VNKDatabaseActionType::Delete: setElementName("Delete"); break;
        case VNKDatabaseActionType::Update: setElementName("Update"); break;
    }
}

// For example, title="A", x:summary="null" and meta:table="t" give title as "A" and summary as the
// null marker, with no entry for the table.
Dictionary VNKDatabaseAction::values() const {
    Dictionary values;
    for (auto& [name, value] : extraData()) {
        if (actionHasPrefix(name, actionMetaPrefix)) continue;
        if (actionHasPrefix(name, actionNullPrefix)) {
            // A marker with another text than "null" is dropped; it neither clears the column nor
            // appears under its prefixed name.
            if (value.stringValue() == "null") values.setObjectForKey(Value::null(), name.substr(actionNullPrefix.size()));
            continue;
        }
        values.setObjectForKey(value, name);
    }
    return values;
}

Dictionary VNKDatabaseAction::metaValues() const {
    Dictionary meta;
    for (auto& [name, value] : extraData()) {
        // The table is left out because it has its own accessor; "meta:size" would come back as
        // "size".
        if (!actionHasPrefix(name, actionMetaPrefix) || name == actionTableAttribute) continue;
        meta.setObjectForKey(value, name.substr(actionMetaPrefix.size()));
    }
    return meta;
}

// The column name is used as the key unchanged, so a name starting with "meta:" would land among
// the facts, not the columns.
void VNKDatabaseAction::setObjectForKeyedSubscript(const Value& value, const std::string& column) {
    auto extra = extraData();
    extra.setObjectForKey(value, column);
    setExtraData(std::move(extra));
}

std::string VNKDatabaseAction::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + std::string(className()) + ":" + address + " table=" + table() + " iden=" + std::to_string(iden) +
           " values=" + Value(values()).description() + " metaValues=" + Value(metaValues()).description() + ">";
}
