/*
 * Maps XML attributes and child elements onto sorts, filter categories and pivots, and turns a
 * chosen sort or filter into a one-entry query dictionary. A pivot's class hook decides which
 * model class a child element becomes; the pivot later sorts those children by class into lists
 * that it caches and rebuilds on demand. Filters are not parsed from XML here: they are built from
 * given values, from on/off categories or from an archive. Static initialisers register the sort
 * and filter decoders at program start.
 */
#include "kit/model/VNKSortsAndFilters.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdio>
#include <functional>

using platform::foundation::Dictionary;
using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

namespace {

std::string sortsPointerText(const void* p) {
    // Room for "0x", 16 hex digits and the terminator of a 64-bit address; snprintf would cut off
    // anything longer rather than overrun.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

std::string sortsTextOrNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

// "<Class:0x... a=b c=d>", the kit's debug description of model objects.
std::string sortsDescribe(const char* className, const void* self, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string fields;
    for (auto& [name, value] : pairs) {
        if (!fields.empty()) fields += ' ';
        fields += name + '=' + value;
    }
    return std::string("<") + className + ':' + sortsPointerText(self) + ' ' + fields + '>';
}

ValueTransformerPtr sortsNamedTransformer(const std::string& name) {
    // The lookup goes by name, so registration has to come first; this call may be the first use
    // of the transformers.
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(name);
}

}  // namespace

// MARK: VNKSort

void VNKSort::declareProperties(VNKModelPropertyList& list) {
    list.add("sortDirection", &VNKSort::sortDirection_);
    list.add("descKey", &VNKSort::descKey_);
    list.add("key", &VNKSort::key_);
    // Goes through the setter rather than the field, so that parsing the attribute also moves the
    // current direction.
    list.add("defaultDirection", &VNKSort::defaultDirection, &VNKSort::setDefaultDirection);
    list.add("title", &VNKSort::title_);
}

// The current direction is the user's state, not part of the server's XML. encodeWithCoder stores
// it separately.
bool VNKSort::propertyIsSerializable(const std::string& key) const { return key != "direction" && VNKModel::propertyIsSerializable(key); }

std::optional<ValueTransformerPtr> VNKSort::valueTransformerHookForKey(const std::string& key) const {
    if (key == "defaultDirection") return defaultDirectionValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

ValueTransformerPtr VNKSort::defaultDirectionValueTransformer() { return sortsNamedTransformer(VNKStringToSortDirectionTransformer); }

Dictionary VNKSort::parameters() const {
    // There is no fallback from one key to the other. With key "year" and descKey "year:desc",
    // descending gives {"sort": "year:desc"}; if descKey is missing, descending gives an empty
    // dictionary even though key is set.
    const auto& chosen = direction_ != VNKSortDirection::Ascending ? descKey_ : key_;
    if (!chosen) return {};
    return Dictionary{{"sort", Value(*chosen)}};
}

void VNKSort::encodeWithCoder(KeyedArchiver& coder) const {
    VNKModel::encodeWithCoder(coder);
    // One bool is enough for two directions: true means descending. The decoder below reads the
    // same "direction" key.
    coder.encodeBoolForKey(direction_ != VNKSortDirection::Ascending, "direction");
}

std::string VNKSort::description() const {
    return sortsDescribe(className(), this,
                         {{"key", sortsTextOrNull(key_)},
                          {"descKey", sortsTextOrNull(descKey_)},
                          {"title", sortsTextOrNull(title_)},
                          {"direction", std::to_string(int64_t(direction_))}});
}

namespace {
// Decoding reads the sort's XML (which sets the default direction) and then the user's direction.
const bool vnkSortArchivingRegistered = [] {
    const VNKModelClass& cls = VNKSort::staticModelClass();
    KeyedUnarchiver::registerClass("VNKSort", [&cls](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
        auto sort = std::static_pointer_cast<VNKSort>(VNKModel::modelWithClassAndCoder(cls, coder));
        if (!sort) return nullptr;
        // Must follow the model decoding, whose default direction setter overwrites the current
        // one. A sort with a descending default that the user flipped to ascending comes out of
        // the XML as descending, and the stored false then turns it back.
        sort->setDirection(coder.decodeBoolForKey("direction") ? VNKSortDirection::Descending : VNKSortDirection::Ascending);
        return sort;
    });
    return true;
}();
}  // namespace

// MARK: VNKFilter

std::shared_ptr<VNKFilter> VNKFilter::createWithCategoryNameKeyTitle(std::optional<std::string> categoryName,
                                                                     std::optional<std::string> key, std::optional<std::string> title) {
    return vn::make<VNKFilter>(std::move(categoryName), std::move(key), std::move(title));
}

Dictionary VNKFilter::parameters() const {
    if (!categoryName_ || !key_) return {};
    // A key "Science%20Fiction" in category "genre" yields {"genre": "Science Fiction"}. Passed on
    // undecoded, its "%" would be encoded a second time as "%25".
    auto decoded = vnk_URLDecodedString(*key_);
    if (!decoded) return {};
    return Dictionary{{*categoryName_, Value(*decoded)}};
}

bool VNKFilter::isEqual(const Object& other) const {
    // Needed for more than speed: a filter without a key or name fails the field comparison even
    // against itself, and this keeps it equal to itself.
    if (this == &other) return true;
    auto filter = dynamic_cast<const VNKFilter*>(&other);
    return filter && isEqualToFilter(*filter);
}

// The title takes no part, so the same choice under another title still counts as equal.
bool VNKFilter::isEqualToFilter(const VNKFilter& other) const {
    // A missing key or name never matches, not even another missing one.
    return key_ && other.key_ && categoryName_ && other.categoryName_ && *key_ == *other.key_ && *categoryName_ == *other.categoryName_;
}

size_t VNKFilter::hash() const {
    std::hash<std::string> h;
    // Uses the same two fields as the comparison, so equal filters hash alike. A missing field
    // adds 0, and identical key and name texts cancel to 0; such collisions are allowed because
    // equality decides.
    return (key_ ? h(*key_) : 0) ^ (categoryName_ ? h(*categoryName_) : 0);
}

std::string VNKFilter::description() const {
    return sortsDescribe(
        className(), this,
        {{"categoryName", sortsTextOrNull(categoryName_)}, {"key", sortsTextOrNull(key_)}, {"title", sortsTextOrNull(title_)}});
}

void VNKFilter::encodeWithCoder(KeyedArchiver& coder) const {
    // Missing fields are left out of the archive. The key names must stay in step with those read
    // in registerArchiving.
    if (categoryName_) coder.encodeObjectForKey(Value(*categoryName_), "categoryName");
    if (key_) coder.encodeObjectForKey(Value(*key_), "key");
    if (title_) coder.encodeObjectForKey(Value(*title_), "title");
}

void VNKFilter::registerArchiving() {
    // The static local is initialised on the first call only, so the initialiser below and later
    // callers can both call this without registering twice.
    static const bool registered = [] {
        KeyedUnarchiver::registerClass("VNKFilter", [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
            return createWithCategoryNameKeyTitle(coder.decodeStringForKey("categoryName"), coder.decodeStringForKey("key"),
                                                  coder.decodeStringForKey("title"));
        });
        return true;
    }();
    (void)registered;
}

namespace {
const bool vnkFilterArchivingRegistered = (VNKFilter::registerArchiving(), true);
}

// MARK: VNKFilterCategory

void VNKFilterCategory::declareProperties(VNKModelPropertyList& list) {
    list.add("name", &VNKFilterCategory::name);
    list.add("key", &VNKFilterCategory::key);
    list.add("title", &VNKFilterCategory::title);
    list.add("icon", &VNKFilterCategory::icon);
    list.add("filterType", &VNKFilterCategory::filterType);
}

std::vector<std::pair<std::string, std::string>> VNKFilterCategory::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    // The XML attribute "filter" fills the name property, so filter="genre" gives a category named
    // "genre". The base class's mappings are kept.
    names.emplace_back("filter", "name");
    return names;
}

std::optional<ValueTransformerPtr> VNKFilterCategory::valueTransformerHookForKey(const std::string& key) const {
    if (key == "filterType") return filterTypeValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

ValueTransformerPtr VNKFilterCategory::filterTypeValueTransformer() { return sortsNamedTransformer(VNKStringToFilterTypeTransformer); }

std::string VNKFilterCategory::description() const {
    return sortsDescribe(className(), this,
                         {{"name", sortsTextOrNull(name)}, {"key", sortsTextOrNull(key)}, {"title", sortsTextOrNull(title)}});
}

VNK_MODEL_REGISTER_BY_NAME(VNKFilterCategory);

// MARK: VNKPivotModel

void VNKPivotModel::declareProperties(VNKModelPropertyList& list) {
    list.add("metadataType", &VNKPivotModel::metadataType);
    list.add("title", &VNKPivotModel::title);
    list.add("key", &VNKPivotModel::key_);
}

std::vector<std::pair<std::string, std::string>> VNKPivotModel::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.emplace_back("type", "metadataType");
    return names;
}

bool VNKPivotModel::propertyIsSerializable(const std::string& key) const {
    // These lists are derived from the children, so they are not stored as properties of their
    // own.
    if (key == "defaultSort" || key == "filterCategories" || key == "filters" || key == "sorts") return false;
    return VNKModel::propertyIsSerializable(key);
}

std::optional<ValueTransformerPtr> VNKPivotModel::valueTransformerHookForKey(const std::string& key) const {
    // The type is a number here, not one of the metadata type's texts.
    if (key == "metadataType") return sortsNamedTransformer(VNKStringToLongLongTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

std::optional<const VNKModelClass*> VNKPivotModel::classHookForElementName(const std::string& elementName) const {
    // The classes chosen here are the ones refreshCachesIfNeeded casts to; a child of another
    // class lands in none of the lists.
    if (elementName == "Filter") return &VNKFilterCategory::staticModelClass();
    if (elementName == "Sort") return &VNKSort::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

void VNKPivotModel::refreshCachesIfNeeded() const {
    // Compares the child pointers, not their contents: adding, removing or replacing a child
    // triggers a rebuild, but editing one in place does not. Because cachedFrom_ shares ownership
    // of the old children, a new child cannot reuse an old address and pass for it.
    if (cacheValid_ && cachedFrom_ == children()) return;
    filterCategories_.clear();
    filters_.clear();
    sorts_.clear();
    for (const auto& child : allChildren()) {
        if (auto category = std::dynamic_pointer_cast<VNKFilterCategory>(child)) {
            if (category->filterType == VNKFilterType::Boolean) {
                // An on/off category needs no list of values, so it becomes a finished filter with
                // key "1". A category named "unwatched" later gives the parameters {"unwatched":
                // "1"}.
                filters_.push_back(VNKFilter::createWithCategoryNameKeyTitle(category->name, std::string("1"), category->title));
            } else {
                // Takes every other type, including Unknown, so a category with an unrecognised
                // type still shows up here.
                filterCategories_.push_back(std::move(category));
            }
        } else if (auto sort = std::dynamic_pointer_cast<VNKSort>(child)) {
            sorts_.push_back(std::move(sort));
        }
    }
    cachedFrom_ = children();
    cacheValid_ = true;
}

std::vector<std::shared_ptr<VNKFilterCategory>> VNKPivotModel::filterCategories() const {
    refreshCachesIfNeeded();
    return filterCategories_;
}

std::vector<VNKFilterPtr> VNKPivotModel::filters() const {
    refreshCachesIfNeeded();
    return filters_;
}

std::vector<std::shared_ptr<VNKSort>> VNKPivotModel::sorts() const {
    refreshCachesIfNeeded();
    return sorts_;
}

std::shared_ptr<VNKSort> VNKPivotModel::defaultSort() const {
    for (const auto& sort : sorts()) {
        // VNKSort declares no "default" property, so the mark is looked up in the extra data. With
        // several marked sorts, the first in the list wins.
        if (sort->extraData().find("default")) return sort;
    }
    return nullptr;
}

void VNKPivotModel::setChildren(std::optional<std::vector<VNKModelPtr>> children) {
    // Forces a rebuild on the next read even when the new list holds the same pointers as before.
    cacheValid_ = false;
    VNKModel::setChildren(std::move(children));
}

VNK_MODEL_REGISTER_BY_NAME(VNKPivotModel);
VNK_MODEL_REGISTER_BY_NAME(VNKSort);
