#pragma once
// One changeable preference of a server or a media provider, as its "Setting" element states it:
// typed reads and writes of the wire value, the allowed choices, the settings of a group, and the
// request that stores a changed value on the server.

#include "kit/model/VNKModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;

enum VNKServerSettingType : int64_t {
    VNKServerSettingTypeUnknown = 0,
    VNKServerSettingTypeInteger = 1,
    VNKServerSettingTypeBoolean = 2,
    VNKServerSettingTypeString = 3,
    VNKServerSettingTypeDouble = 4,
    VNKServerSettingTypeSelect = 5,
    VNKServerSettingTypeLocation = 6,
    VNKServerSettingTypeGroup = 7,
};

// A choice of a setting: its display name, and in the subclasses its value.
class VNKServerSettingEnumValue {
public:
    explicit VNKServerSettingEnumValue(std::string name) : name(std::move(name)) {}
    virtual ~VNKServerSettingEnumValue() = default;
    const std::string name;
};

class VNKServerSettingIntegerEnumValue : public VNKServerSettingEnumValue {
public:
    VNKServerSettingIntegerEnumValue(std::string name, int64_t value) : VNKServerSettingEnumValue(std::move(name)), value(value) {}
    const int64_t value;
};

class VNKServerSettingDoubleEnumValue : public VNKServerSettingEnumValue {
public:
    VNKServerSettingDoubleEnumValue(std::string name, double value) : VNKServerSettingEnumValue(std::move(name)), value(value) {}
    const double value;
};

class VNKServerSettingStringEnumValue : public VNKServerSettingEnumValue {
public:
    VNKServerSettingStringEnumValue(std::string name, std::string value)
        : VNKServerSettingEnumValue(std::move(name)), value(std::move(value)) {}
    const std::string value;
};

class VNKServerSettingModel : public VNKModel {
    VNK_MODEL(VNKServerSettingModel, VNKModel)

public:
    using OptionalText = std::optional<std::string>;
    using EnumValuePtr = std::shared_ptr<const VNKServerSettingEnumValue>;
    template <class T>
    using EnumValues = std::optional<std::vector<std::shared_ptr<const T>>>;
    using EnumValueMapping = std::function<EnumValuePtr(const std::string& value, const std::string& name)>;
    using SendCompletion = std::function<void(const platform::ErrorPtr& error)>;

    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Setting"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    bool propertyIsSerializable(const std::string& key) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    VNKModelPtr copy() const override;

    OptionalText iden, key, label, summary, group;
    int64_t type = VNKServerSettingTypeUnknown;
    bool hidden = false, advanced = false, onboarding = false, required = false, multiselect = false;
    int64_t selectedCount = 0;
    OptionalText country, countryLabel, region, city, postalCode;
    OptionalText defaultRawValue, rawValue, rawEnumValues;
    // Set by whoever hands the setting out; the way a changed value reaches the server.
    std::shared_ptr<VNKContentSource> contentSource;

    // Typed access: a getter of another type answers its type's empty value, a setter of another
    // type logs and leaves the value alone.
    virtual bool boolValue() const;
    bool defaultBoolValue() const;
    virtual void setBoolValue(bool value);
    int64_t integerValue() const;
    int64_t defaultIntegerValue() const;
    void setIntegerValue(int64_t value);
    double doubleValue() const;
    double defaultDoubleValue() const;
    void setDoubleValue(double value);
    std::optional<std::string> stringValue() const;
    std::optional<std::string> defaultStringValue() const;
    void setStringValue(const std::string& value);

    bool hasEnumValues() const { return rawEnumValues && !rawEnumValues->empty(); }
    // "value:name|value:name", the names URL-encoded; malformed parts are skipped. Nothing when no
    // part gives a pair.
    std::optional<std::vector<EnumValuePtr>> enumValuesByMapping(const EnumValueMapping& mapping) const;
    // Computed on the first call that gives a list and kept for the life of the model.
    const EnumValues<VNKServerSettingIntegerEnumValue>& integerEnumValues() const;
    const EnumValues<VNKServerSettingDoubleEnumValue>& doubleEnumValues() const;
    const EnumValues<VNKServerSettingStringEnumValue>& stringEnumValues() const;

    bool countryShouldDisplayPostalCode() const { return country && *country == "US"; }
    // Copies of the child settings, each carrying this setting's content source.
    std::vector<std::shared_ptr<VNKServerSettingModel>> groupSettings();

    // PUT <key> with prefs[<iden>]=<rawValue> through the content source. Without a content source
    // nothing is sent and the block is never called.
    virtual void sendValueWithCompletionHandler(SendCompletion completion) const;

private:
    template <class T>
    const EnumValues<T>& keptEnumValues(EnumValues<T>& kept, VNKServerSettingType ofType,
                                        const std::function<std::shared_ptr<const T>(const std::string&, const std::string&)>& make) const;

    mutable EnumValues<VNKServerSettingIntegerEnumValue> integerEnumValues_;
    mutable EnumValues<VNKServerSettingDoubleEnumValue> doubleEnumValues_;
    mutable EnumValues<VNKServerSettingStringEnumValue> stringEnumValues_;
    std::vector<std::shared_ptr<VNKServerSettingModel>> groupSettings_;
};
