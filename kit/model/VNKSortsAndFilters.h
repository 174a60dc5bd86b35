#pragma once
// How a library section can be ordered and narrowed: the sort options and filter categories the
// server describes, the filter values a user picks, and the per-type pivots that group them. The
// browse controllers turn a chosen sort or filter back into query parameters of a listing.

#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class VNKSortDirection : int64_t {
    Ascending = 0,
    Descending = 1,
};

enum class VNKFilterType : uint64_t {
    Unknown = 0,
    Boolean = 1,
    String = 2,
    Integer = 3,
};

class VNKSort : public VNKModel {
    VNK_MODEL(VNKSort, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);

    std::string defaultElementName() const override { return "Directory"; }
    bool propertyIsSerializable(const std::string& key) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr defaultDirectionValueTransformer();

    int64_t sortDirection() const { return sortDirection_; }
    void setSortDirection(int64_t value) { sortDirection_ = value; }
    const std::optional<std::string>& descKey() const { return descKey_; }
    void setDescKey(std::optional<std::string> value) { descKey_ = std::move(value); }
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> value) { key_ = std::move(value); }
    VNKSortDirection defaultDirection() const { return defaultDirection_; }
    // Reading the server's preferred direction also makes it the current one.
    void setDefaultDirection(VNKSortDirection value) {
        defaultDirection_ = value;
        setDirection(value);
    }
    VNKSortDirection direction() const { return direction_; }
    // Observable: a browse list reloads when the user flips its current sort.
    void setDirection(VNKSortDirection value) {
        willChangeValueForKey("direction");
        direction_ = value;
        didChangeValueForKey("direction");
    }
    const std::optional<std::string>& title() const { return title_; }

    // {"sort": descKey or key by direction}; empty when the chosen value is missing.
    platform::foundation::Dictionary parameters() const;

    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    std::string description() const override;

private:
    int64_t sortDirection_ = 0;
    std::optional<std::string> descKey_;
    std::optional<std::string> key_;
    VNKSortDirection defaultDirection_ = VNKSortDirection::Ascending;
    VNKSortDirection direction_ = VNKSortDirection::Ascending;
    std::optional<std::string> title_;
};

// One chosen filter value; archived so the choice can be stored per section.
class VNKFilter : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKFilter, Object)

    VNKFilter(std::optional<std::string> categoryName, std::optional<std::string> key, std::optional<std::string> title)
        : categoryName_(std::move(categoryName)), key_(std::move(key)), title_(std::move(title)) {}
    static std::shared_ptr<VNKFilter> createWithCategoryNameKeyTitle(std::optional<std::string> categoryName,
                                                                     std::optional<std::string> key, std::optional<std::string> title);

    const std::optional<std::string>& categoryName() const { return categoryName_; }
    const std::optional<std::string>& key() const { return key_; }
    const std::optional<std::string>& title() const { return title_; }

    // {categoryName: key without its percent-encoding}; the request layer encodes it again.
    // Empty when the name or key is missing or the key's encoding is broken.
    platform::foundation::Dictionary parameters() const;

    bool isEqual(const Object& other) const override;
    bool isEqualToFilter(const VNKFilter& other) const;
    size_t hash() const override;
    std::string description() const override;

    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    // Makes "VNKFilter" archives decodable; runs once.
    static void registerArchiving();

private:
    const std::optional<std::string> categoryName_;
    const std::optional<std::string> key_;
    const std::optional<std::string> title_;
};
using VNKFilterPtr = std::shared_ptr<VNKFilter>;

class VNKFilterCategory : public VNKModel {
    VNK_MODEL(VNKFilterCategory, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);

    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr filterTypeValueTransformer();

    std::optional<std::string> name;
    std::optional<std::string> key;
    std::optional<std::string> title;
    std::optional<std::string> icon;
    VNKFilterType filterType = VNKFilterType::Unknown;

    std::string description() const override;
};

class VNKPivotModel : public VNKModel {
    VNK_MODEL(VNKPivotModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);

    std::string defaultElementName() const override { return "Type"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    bool propertyIsSerializable(const std::string& key) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;

    VNKMetadataType metadataType = VNKMetadataType::Unknown;
    std::optional<std::string> title;
    const std::optional<std::string>& key() const { return key_; }

    // The lists follow the children: each is rebuilt when the children have changed since it was made.
    std::vector<std::shared_ptr<VNKFilterCategory>> filterCategories() const;
    std::vector<VNKFilterPtr> filters() const;
    std::vector<std::shared_ptr<VNKSort>> sorts() const;
    // The first sort the server marked "default"; null when none is.
    std::shared_ptr<VNKSort> defaultSort() const;
    void setChildren(std::optional<std::vector<VNKModelPtr>> children);

private:
    void refreshCachesIfNeeded() const;

    std::optional<std::string> key_;
    mutable std::optional<std::vector<VNKModelPtr>> cachedFrom_;
    mutable bool cacheValid_ = false;
    mutable std::vector<std::shared_ptr<VNKFilterCategory>> filterCategories_;
    mutable std::vector<VNKFilterPtr> filters_;
    mutable std::vector<std::shared_ptr<VNKSort>> sorts_;
};
