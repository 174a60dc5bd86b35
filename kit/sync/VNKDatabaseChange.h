#pragma once
// One change set of a server's change stream ("Change", with its changestamp) and its row actions
// ("Add", "Delete", "Update" of one table row). An action keeps every attribute of its element:
// column values as text, "x:<column>"="null" for a column to clear, and "meta:" facts that the
// engine reads but never writes to the database.

#include "kit/model/VNKModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VNKDatabaseAction;

enum class VNKDatabaseActionType : int64_t {
    Unknown = 0,
    Add = 1,
    Delete = 2,
    Update = 3,
};

class VNKDatabaseChange : public VNKModel {
    VNK_MODEL(VNKDatabaseChange, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Change"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;

    int64_t changestamp = 0;
    // The row actions, in document order.
    std::vector<std::shared_ptr<VNKDatabaseAction>> actions() const { return childrenOfKind<VNKDatabaseAction>(); }
};

class VNKDatabaseAction : public VNKModel {
    VNK_MODEL(VNKDatabaseAction, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Unknown"; }

    static std::shared_ptr<VNKDatabaseAction> actionWithElementNameTableIden(const std::string& elementName, const std::string& table,
                                                                             int64_t iden);
    static std::shared_ptr<VNKDatabaseAction> addActionWithTableIden(const std::string& table, int64_t iden);
    static std::shared_ptr<VNKDatabaseAction> deleteActionWithTableIden(const std::string& table, int64_t iden);
    static std::shared_ptr<VNKDatabaseAction> updateActionWithTableIden(const std::string& table, int64_t iden);

    int64_t iden = 0;
    std::string table() const;
    void setTable(const std::string& table);
    VNKDatabaseActionType type() const;
    void setType(VNKDatabaseActionType type);
    // Column name to value (text, or the null marker for a column to clear), in attribute order.
    platform::foundation::Dictionary values() const;
    // "meta:" facts without the prefix ("table" excluded).
    platform::foundation::Dictionary metaValues() const;
    // Sets a column value (replacing an earlier one); nil removes it.
    void setObjectForKeyedSubscript(const platform::foundation::Value& value, const std::string& column);

    std::string description() const override;
};
