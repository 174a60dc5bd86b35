#include "kit/model/VNKServerSettingModel.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/runtime/Assert.h"

#include <array>
#include <string_view>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER(VNKServerSettingModel);
VNK_MODEL_REGISTER_BY_NAME(VNKServerSettingModel);

namespace {

// The setting's own derived values: never attributes of its element.
constexpr std::array<std::string_view, 13> kDerivedSettingKeys = {
    "stringValue",         "stringEnumValues", "defaultStringValue", "integerValue", "integerEnumValues",
    "defaultIntegerValue", "boolValue",        "defaultBoolValue",   "doubleValue",  "doubleEnumValues",
    "defaultDoubleValue",  "contentSource",    "groupSettings"};

bool literalTrue(const std::optional<std::string>& text) {
    static const ValueTransformerPtr transformer = VNKValueTransformers::named(VNKLiteralStringToBooleanTransformer);
    return text && transformer && transformer->transformedValue(Value(*text)).boolValue();
}

int64_t integerOfText(const std::optional<std::string>& text) { return text ? vnk_model_detail::integerFromValue(Value(*text)) : 0; }

double doubleOfText(const std::optional<std::string>& text) { return text ? vnk_model_detail::numberFromValue(Value(*text)) : 0.0; }

std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

void VNKServerSettingModel::declareProperties(VNKModelPropertyList& list) {
    using M = VNKServerSettingModel;
    list.add("iden", &M::iden);
    list.add("key", &M::key);
    list.add("label", &M::label);
    list.add("summary", &M::summary);
    list.add("group", &M::group);
    list.add("type", &M::type);
    list.add("hidden", &M::hidden);
    list.add("advanced", &M::advanced);
    list.add("onboarding", &M::onboarding);
    list.add("required", &M::required);
    list.add("multiselect", &M::multiselect);
    list.add("selectedCount", &M::selectedCount);
    list.add("country", &M::country);
    list.add("countryLabel", &M::countryLabel);
    list.add("region", &M::region);
    list.add("city", &M::city);
    list.add("postalCode", &M::postalCode);
    list.add("defaultRawValue", &M::defaultRawValue);
    list.add("rawValue", &M::rawValue);
    list.add("rawEnumValues", &M::rawEnumValues);
}

std::vector<std::pair<std::string, std::string>> VNKServerSettingModel::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.insert(names.end(), {{"default", "defaultRawValue"}, {"value", "rawValue"}, {"enumValues", "rawEnumValues"}});
    return names;
}

bool VNKServerSettingModel::propertyIsSerializable(const std::string& key) const {
    for (std::string_view derived : kDerivedSettingKeys) {
        if (key == derived) return false;
    }
    return VNKModel::propertyIsSerializable(key);
}

std::optional<ValueTransformerPtr> VNKServerSettingModel::valueTransformerHookForKey(const std::string& key) const {
    if (key == "type") return VNKValueTransformers::named(VNKStringToServerSettingTypeTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

const VNKModelClass* VNKServerSettingModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.name() == "Setting") return &VNKServerSettingModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

VNKModelPtr VNKServerSettingModel::copy() const {
    auto made = VNKModel::copy();
    if (auto setting = std::dynamic_pointer_cast<VNKServerSettingModel>(made)) setting->contentSource = contentSource;
    return made;
}

// MARK: Typed access

bool VNKServerSettingModel::boolValue() const { return type == VNKServerSettingTypeBoolean && literalTrue(rawValue); }
bool VNKServerSettingModel::defaultBoolValue() const { return type == VNKServerSettingTypeBoolean && literalTrue(defaultRawValue); }

void VNKServerSettingModel::setBoolValue(bool value) {
    VNK_ASSERT(type == VNKServerSettingTypeBoolean, "Setting type is not boolean");
    if (type == VNKServerSettingTypeBoolean) rawValue = value ? "true" : "false";
}

int64_t VNKServerSettingModel::integerValue() const { return type == VNKServerSettingTypeInteger ? integerOfText(rawValue) : 0; }
int64_t VNKServerSettingModel::defaultIntegerValue() const {
    return type == VNKServerSettingTypeInteger ? integerOfText(defaultRawValue) : 0;
}

void VNKServerSettingModel::setIntegerValue(int64_t value) {
    VNK_ASSERT(type == VNKServerSettingTypeInteger, "Setting type is not integer");
    if (type == VNKServerSettingTypeInteger) rawValue = std::to_string(value);
}

double VNKServerSettingModel::doubleValue() const { return type == VNKServerSettingTypeDouble ? doubleOfText(rawValue) : 0.0; }
double VNKServerSettingModel::defaultDoubleValue() const {
    return type == VNKServerSettingTypeDouble ? doubleOfText(defaultRawValue) : 0.0;
}

void VNKServerSettingModel::setDoubleValue(double value) {
    VNK_ASSERT(type == VNKServerSettingTypeDouble, "Setting type is not double");
    if (type == VNKServerSettingTypeDouble) rawValue = Value(value).description();
}

std::optional<std::string> VNKServerSettingModel::stringValue() const {
    return type == VNKServerSettingTypeString ? rawValue : std::nullopt;
}
std::optional<std::string> VNKServerSettingModel::defaultStringValue() const {
    return type == VNKServerSettingTypeString ? defaultRawValue : std::nullopt;
}

void VNKServerSettingModel::setStringValue(const std::string& value) {
    VNK_ASSERT(type == VNKServerSettingTypeString, "Setting type is not string");
    if (type == VNKServerSettingTypeString) rawValue = value;
}

// MARK: Choices

std::optional<std::vector<VNKServerSettingModel::EnumValuePtr>> VNKServerSettingModel::enumValuesByMapping(
    const EnumValueMapping& mapping) const {
    if (!hasEnumValues() || !mapping) return std::nullopt;
    std::vector<EnumValuePtr> values;
    for (const std::string& part : splitText(*rawEnumValues, '|')) {
        auto pieces = splitText(part, ':');
        if (pieces.size() != 2) continue;
        auto name = vnk_URLDecodedString(pieces[1]);
        if (auto value = mapping(pieces[0], name ? *name : pieces[1])) values.push_back(std::move(value));
    }
    if (values.empty()) return std::nullopt;
    return values;
}

template <class T>
const VNKServerSettingModel::EnumValues<T>& VNKServerSettingModel::keptEnumValues(
    EnumValues<T>& kept, VNKServerSettingType ofType,
    const std::function<std::shared_ptr<const T>(const std::string&, const std::string&)>& make) const {
    static const EnumValues<T> none;
    if (type != ofType) return none;
    if (kept) return kept;
    auto values = enumValuesByMapping([&](const std::string& value, const std::string& name) -> EnumValuePtr { return make(value, name); });
    if (values) {
        std::vector<std::shared_ptr<const T>> typed;
        for (auto& value : *values) typed.push_back(std::static_pointer_cast<const T>(value));
        kept = std::move(typed);
    }
    return kept;
}

const VNKServerSettingModel::EnumValues<VNKServerSettingIntegerEnumValue>& VNKServerSettingModel::integerEnumValues() const {
    return keptEnumValues<VNKServerSettingIntegerEnumValue>(
        integerEnumValues_, VNKServerSettingTypeInteger, [](const std::string& value, const std::string& name) {
            return std::make_shared<const VNKServerSettingIntegerEnumValue>(name, integerOfText(value));
        });
}

const VNKServerSettingModel::EnumValues<VNKServerSettingDoubleEnumValue>& VNKServerSettingModel::doubleEnumValues() const {
    return keptEnumValues<VNKServerSettingDoubleEnumValue>(
        doubleEnumValues_, VNKServerSettingTypeDouble, [](const std::string& value, const std::string& name) {
            return std::make_shared<const VNKServerSettingDoubleEnumValue>(name, doubleOfText(value));
        });
}

const VNKServerSettingModel::EnumValues<VNKServerSettingStringEnumValue>& VNKServerSettingModel::stringEnumValues() const {
    return keptEnumValues<VNKServerSettingStringEnumValue>(stringEnumValues_, VNKServerSettingTypeString,
                                                           [](const std::string& value, const std::string& name) {
                                                               return std::make_shared<const VNKServerSettingStringEnumValue>(name, value);
                                                           });
}

// MARK: Groups and storing

std::vector<std::shared_ptr<VNKServerSettingModel>> VNKServerSettingModel::groupSettings() {
    auto children = childrenOfKind<VNKServerSettingModel>();
    if (!children.empty() && (children.front()->contentSource != contentSource || children.size() != groupSettings_.size())) {
        groupSettings_.clear();
        for (auto& child : children) {
            auto made = std::static_pointer_cast<VNKServerSettingModel>(child->copy());
            made->contentSource = contentSource;
            groupSettings_.push_back(std::move(made));
        }
    }
    return groupSettings_;
}

void VNKServerSettingModel::sendValueWithCompletionHandler(SendCompletion completion) const {
    if (!contentSource) return;
    Dictionary parameters;
    // An empty value still goes out as an empty text: the server then clears the preference.
    parameters.setObjectForKey(Value(rawValue.value_or("")), "prefs[" + iden.value_or("") + "]");
    contentSource->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "PUT", key.value_or(""), &parameters, nullptr,
        [completion = std::move(completion)](const std::shared_ptr<VNKNetworkTask>& task, const std::shared_ptr<VNKContainer>&,
                                             const platform::ErrorPtr& error) {
            if (!completion) return;
            // The server stored the value and said so without a body: there is no container to
            // read, yet the change was made, and a caller told otherwise would undo it on screen.
            completion(error && VNKServerDevice::answeredWithEmptySuccess(task) ? nullptr : error);
        });
}
