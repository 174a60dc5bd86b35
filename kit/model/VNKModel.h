#pragma once
// The base of every model the kit builds from a server's or the account service's XML: one
// element becomes one object and back again, with no parsing code per class. A class declares
// its attribute-backed properties once (declareProperties) and answers a few hooks where the
// defaults do not fit; reading, writing, copying and archiving all walk the per-class property
// table built from those declarations.

#include "kit/model/VNKTextHash.h"
#include "kit/network/VNKXMLSerializable.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Idioms.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class VNKModel;
class VNKModelClass;
class VNKVersion;
class VNKSource;
using VNKModelPtr = std::shared_ptr<VNKModel>;

// How a property's declared type reads from and writes to attribute text.
enum class VNKModelPropertyType : int {
    Unknown = 0,
    String = 1,
    Integer = 2,
    LongLong = 3,
    Float = 4,
    Double = 5,
    Boolean = 6,
    Version = 7,
    Date = 8,
    Array = 9,
    Dictionary = 10,
    Source = 11,
};

// One declared property: its key, how its declared type classifies, and typed access by Value.
struct VNKModelProperty {
    std::string key;
    VNKModelPropertyType type = VNKModelPropertyType::Unknown;
    // Why the type was not recognised (the logged reason); empty when it was.
    std::string unrecognisedReason;
    std::function<platform::foundation::Value(const VNKModel&)> get;
    std::function<void(VNKModel&, const platform::foundation::Value&)> set;
    // Sets the property from attribute text, as set does from a value holding that text.
    std::function<void(VNKModel&, std::string_view)> setText;
};

namespace vnk_model_detail {

using platform::foundation::Value;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T, bool = std::is_enum_v<T>>
struct Underlying {
    using type = T;
};
template <class T>
struct Underlying<T, true> {
    using type = std::underlying_type_t<T>;
};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

double numberFromValue(const Value& value);  // numbers as they are; text read as a number
int64_t integerFromValue(const Value& value);
uint64_t unsignedFromValue(const Value& value);
bool boolFromValue(const Value& value);
std::string objectClassName(const std::shared_ptr<platform::runtime::Object>& object);

// Classifies a C++ member type and converts it to and from Value.
template <class T>
struct PropertyTraits {
    static constexpr bool supported = false;
};

// Text into a property of any supported type: as a value holding the text, unless the type
// takes the text itself.
template <class Traits, class T>
void setFromText(T& v, std::string_view text) {
    if constexpr (requires { Traits::setText(v, text); }) {
        Traits::setText(v, text);
    } else {
        Traits::set(v, Value(std::string(text)));
    }
}

template <>
struct PropertyTraits<std::string> {
    static constexpr bool supported = true;
    static void setText(std::string& v, std::string_view text) { v.assign(text); }
    // An empty text reads as nil: a plain string member cannot tell the two apart.
    static Value get(const std::string& v) { return v.empty() ? Value() : Value(v); }
    static void set(std::string& v, const Value& value) {
        if (auto s = value.string()) {
            v = *s;
        } else if (value.isNumber()) {
            v = value.description();
        } else {
            v.clear();
        }
    }
};

template <>
struct PropertyTraits<std::optional<std::string>> {
    static constexpr bool supported = true;
    static void setText(std::optional<std::string>& v, std::string_view text) {
        if (v) {
            v->assign(text);
        } else {
            v.emplace(text);
        }
    }
    static Value get(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
    static void set(std::optional<std::string>& v, const Value& value) {
        if (auto s = value.string()) {
            v = *s;
        } else if (value.isNumber()) {
            v = value.description();
        } else {
            v.reset();
        }
    }
};

template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
struct PropertyTraits<T> {
    static constexpr bool supported = true;
    using U = typename Underlying<T>::type;
    // The platform's one-character type code of the scalar.
    static char typeCode() {
        if constexpr (std::is_same_v<U, bool>)
            return 'B';
        else if constexpr (std::is_floating_point_v<U>)
            return sizeof(U) == 4 ? 'f' : (sizeof(U) == 8 ? 'd' : 'D');
        else if constexpr (sizeof(U) == 1)
            return std::is_same_v<U, unsigned char> ? 'C' : 'c';
        else if constexpr (sizeof(U) == 2)
            return std::is_signed_v<U> ? 's' : 'S';
        else if constexpr (sizeof(U) == 4)
            return std::is_signed_v<U> ? 'i' : 'I';
        else
            return std::is_signed_v<U> ? 'q' : 'Q';
    }
    static Value get(const T& v) {
        if constexpr (std::is_same_v<U, bool>)
            return Value(bool(v));
        else if constexpr (std::is_floating_point_v<U>)
            return Value(double(v));
        else
            return Value(U(v));
    }
    static void set(T& v, const Value& value) {
        if constexpr (std::is_same_v<U, bool>)
            v = T(boolFromValue(value));
        else if constexpr (std::is_floating_point_v<U>)
            v = T(U(numberFromValue(value)));
        else if constexpr (std::is_unsigned_v<U>)
            v = T(U(unsignedFromValue(value)));
        else
            v = T(U(integerFromValue(value)));
    }
};

template <>
struct PropertyTraits<platform::foundation::Date> {
    static constexpr bool supported = true;
    static Value get(const platform::foundation::Date& v) { return Value(v); }
    static void set(platform::foundation::Date& v, const Value& value) { v = value.date() ? *value.date() : platform::foundation::Date(); }
};
template <>
struct PropertyTraits<std::optional<platform::foundation::Date>> {
    static constexpr bool supported = true;
    static Value get(const std::optional<platform::foundation::Date>& v) { return v ? Value(*v) : Value(); }
    static void set(std::optional<platform::foundation::Date>& v, const Value& value) {
        if (value.date()) {
            v = *value.date();
        } else {
            v.reset();
        }
    }
};
template <>
struct PropertyTraits<std::optional<platform::foundation::Array>> {
    static constexpr bool supported = true;
    static Value get(const std::optional<platform::foundation::Array>& v) { return v ? Value(*v) : Value(); }
    static void set(std::optional<platform::foundation::Array>& v, const Value& value) {
        if (value.array()) {
            v = *value.array();
        } else {
            v.reset();
        }
    }
};
template <>
struct PropertyTraits<std::optional<platform::foundation::Dictionary>> {
    static constexpr bool supported = true;
    static Value get(const std::optional<platform::foundation::Dictionary>& v) { return v ? Value(*v) : Value(); }
    static void set(std::optional<platform::foundation::Dictionary>& v, const Value& value) {
        if (value.dictionary()) {
            v = *value.dictionary();
        } else {
            v.reset();
        }
    }
};
// An untyped property: holds whatever it is given (attribute text, when it has no transformer).
template <>
struct PropertyTraits<platform::foundation::Value> {
    static constexpr bool supported = true;
    static Value get(const Value& v) { return v; }
    static void set(Value& v, const Value& value) { v = value; }
};
template <class O>
struct PropertyTraits<std::shared_ptr<O>> {
    static constexpr bool supported = true;
    static Value get(const std::shared_ptr<O>& v) { return v ? Value(v) : Value(); }
    static void set(std::shared_ptr<O>& v, const Value& value) { v = value.template objectAs<O>(); }
};

// The declared type's code and, when not recognised, the reason that is logged.
template <class T>
std::pair<VNKModelPropertyType, std::string> classify(const std::string& key) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::optional<std::string>>) {
        return {VNKModelPropertyType::String, {}};
    } else if constexpr (std::is_arithmetic_v<D> || std::is_enum_v<D>) {
        char code = PropertyTraits<D>::typeCode();
        switch (code) {
            case 'i':
            case 'I': return {VNKModelPropertyType::Integer, {}};
            case 'q':
            case 'Q': return {VNKModelPropertyType::LongLong, {}};
            case 'f': return {VNKModelPropertyType::Float, {}};
            case 'd': return {VNKModelPropertyType::Double, {}};
            case 'B':
            case 'c': return {VNKModelPropertyType::Boolean, {}};
            default: return {VNKModelPropertyType::Unknown, "Unknown scalar type for key: " + key + ", char: " + std::string(1, code)};
        }
    } else if constexpr (std::is_same_v<D, platform::foundation::Date> || std::is_same_v<D, std::optional<platform::foundation::Date>>) {
        return {VNKModelPropertyType::Date, {}};
    } else if constexpr (std::is_same_v<D, std::optional<platform::foundation::Array>>) {
        return {VNKModelPropertyType::Array, {}};
    } else if constexpr (std::is_same_v<D, std::optional<platform::foundation::Dictionary>>) {
        return {VNKModelPropertyType::Dictionary, {}};
    } else if constexpr (std::is_same_v<D, std::shared_ptr<VNKVersion>>) {
        return {VNKModelPropertyType::Version, {}};
    } else if constexpr (std::is_same_v<D, std::shared_ptr<VNKSource>>) {
        return {VNKModelPropertyType::Source, {}};
    } else if constexpr (IsSharedPtr<D>::value) {
        // Class identity is exact: a subclass of a recognised class is not recognised either.
        return {VNKModelPropertyType::Unknown,
                "Unknown object type for key: " + key + ", class:" + std::string(D::element_type::staticClassName())};
    } else {
        return {VNKModelPropertyType::Unknown, "Unknown object type for key: " + key + ", class:(null)"};
    }
}

}  // namespace vnk_model_detail

// What a model class declares: its own attribute-backed properties, in declaration order.
class VNKModelPropertyList {
public:
    // A property backed by a data member.
    template <class C, class M>
    void add(const std::string& key, M C::*member) {
        using Traits = vnk_model_detail::PropertyTraits<M>;
        static_assert(Traits::supported, "this member type cannot back a model property");
        VNKModelProperty p;
        p.key = key;
        std::tie(p.type, p.unrecognisedReason) = vnk_model_detail::classify<M>(key);
        p.get = [member](const VNKModel& model) { return Traits::get(static_cast<const C&>(model).*member); };
        p.set = [member](VNKModel& model, const platform::foundation::Value& value) { Traits::set(static_cast<C&>(model).*member, value); };
        p.setText = [member](VNKModel& model, std::string_view text) {
            vnk_model_detail::setFromText<Traits>(static_cast<C&>(model).*member, text);
        };
        properties_.push_back(std::move(p));
    }

    // A property with its own getter and setter (a setter that keeps other state in step).
    template <class C, class G, class S>
    void add(const std::string& key, G (C::*getter)() const, void (C::*setter)(S)) {
        using M = std::remove_cvref_t<G>;
        using Traits = vnk_model_detail::PropertyTraits<M>;
        static_assert(Traits::supported, "this type cannot back a model property");
        VNKModelProperty p;
        p.key = key;
        std::tie(p.type, p.unrecognisedReason) = vnk_model_detail::classify<M>(key);
        p.get = [getter](const VNKModel& model) { return Traits::get((static_cast<const C&>(model).*getter)()); };
        p.set = [setter](VNKModel& model, const platform::foundation::Value& value) {
            M converted{};
            Traits::set(converted, value);
            (static_cast<C&>(model).*setter)(std::move(converted));
        };
        p.setText = [setter](VNKModel& model, std::string_view text) {
            M converted{};
            vnk_model_detail::setFromText<Traits>(converted, text);
            (static_cast<C&>(model).*setter)(std::move(converted));
        };
        properties_.push_back(std::move(p));
    }

    const std::vector<VNKModelProperty>& properties() const { return properties_; }

private:
    std::vector<VNKModelProperty> properties_;
};

// The per-class property table: what reading, writing and copying walk.
struct VNKModelPropertyTable {
    struct Entry {
        std::string key;
        VNKModelPropertyType type = VNKModelPropertyType::Unknown;
        const VNKModelProperty* property = nullptr;
        platform::foundation::ValueTransformerPtr transformer;  // null: the text is stored as it is
        std::string attributeName;                              // the name it is written under
        bool ignored = false;                                   // shouldIgnoreAttribute
    };
    std::vector<Entry> entries;
    VNKTextMap<size_t> indexByKey;
    // Attribute name to property key, from propertyKeysForAttributeNames.
    VNKTextMap<std::string> keyByAttributeName;
    // What an attribute of a known name reads into, found with one lookup per attribute: every
    // element of a page repeats the same few names.
    struct AttributeRead {
        static constexpr size_t kNoProperty = size_t(-1);
        size_t index = kNoProperty;  // the entry, or kNoProperty
        std::string key;             // the key it is kept under when no property takes it
        bool serializable = true;    // propertyIsSerializable(key), for a name no property takes
    };
    VNKTextMap<AttributeRead> readByAttributeName;

    const Entry* find(std::string_view key) const {
        auto it = indexByKey.find(key);
        return it == indexByKey.end() ? nullptr : &entries[it->second];
    }
};

// Class-level facts of a model class: name, superclass, factory and its declarations.
class VNKModelClass {
public:
    using Factory = VNKModelPtr (*)();
    using Declare = void (*)(VNKModelPropertyList&);

    VNKModelClass(const char* name, const VNKModelClass* superclass, Factory factory, Declare declare);
    VNKModelClass(const VNKModelClass&) = delete;
    VNKModelClass& operator=(const VNKModelClass&) = delete;

    const char* name() const { return name_; }
    const VNKModelClass* superclass() const { return superclass_; }
    // A new instance made with plain init.
    VNKModelPtr make() const { return factory_(); }
    bool isSubclassOfClass(const VNKModelClass& other) const;
    // This class's own declarations (not its superclasses').
    const std::vector<VNKModelProperty>& declaredProperties() const { return declared_.properties(); }

    // Built on first use from an instance of exactly this class (the hooks are answered by it),
    // then kept for the life of the process.
    const VNKModelPropertyTable& propertyTable(const VNKModel& instance) const;
    // Makes archives of this class decodable. Done when the class object is made; a class that
    // may be decoded before any other use names itself with VNK_MODEL_REGISTER in its .cpp.
    void registerArchiving() const;

private:
    const char* name_;
    const VNKModelClass* superclass_;
    Factory factory_;
    VNKModelPropertyList declared_;
    mutable std::once_flag tableOnce_;
    mutable std::unique_ptr<VNKModelPropertyTable> table_;
};

// Gives a model class its name, its class object and its place in the hierarchy. The class
// defines `static void declareProperties(VNKModelPropertyList&)` when it declares properties.
#define VNK_MODEL(Name, Super) \
    VN_CLASS(Name, Super) \
    static const VNKModelClass& staticModelClass() { \
        static const VNKModelClass vnkModelClass_( \
            #Name, &Super::staticModelClass(), []() -> VNKModelPtr { return std::static_pointer_cast<VNKModel>(vn::make<Name>()); }, \
            (&Name::declareProperties == &Super::declareProperties) ? nullptr : &Name::declareProperties); \
        return vnkModelClass_; \
    } \
    const VNKModelClass& modelClass() const override { return staticModelClass(); }

// In a model class's .cpp: makes the class known (for decoding archives) when the program loads.
#define VNK_MODEL_REGISTER(Name) [[maybe_unused]] static const bool vnkModelRegistered_##Name = (Name::staticModelClass(), true)

class VNKModel : public platform::runtime::Object, public platform::foundation::Coding, public VNKXMLSerializable {
public:
    VN_CLASS(VNKModel, Object)
    static const VNKModelClass& staticModelClass();
    virtual const VNKModelClass& modelClass() const { return staticModelClass(); }
    static void declareProperties(VNKModelPropertyList&) {}

    VNKModel() = default;
    void init() override;

    // MARK: Building

    // An empty model of the class (its element name is the class's default element name).
    static VNKModelPtr create() { return vn::make<VNKModel>(); }
    // A model of class `cls` built from `element`; null when the class refuses the element.
    static VNKModelPtr modelWithClassAndXMLElement(const VNKModelClass& cls, const platform::foundation::XMLElement& element);
    template <class T = VNKModel>
    static std::shared_ptr<T> createWithXMLElement(const platform::foundation::XMLElement& element) {
        return std::static_pointer_cast<T>(modelWithClassAndXMLElement(T::staticModelClass(), element));
    }
    // Parses UTF-8 text and builds the class from its root element. Null (and one error line)
    // when the text does not parse.
    static VNKModelPtr modelWithClassAndXMLString(const VNKModelClass& cls, std::string_view text);
    template <class T = VNKModel>
    static std::shared_ptr<T> modelWithXMLString(std::string_view text) {
        return std::static_pointer_cast<T>(modelWithClassAndXMLString(T::staticModelClass(), text));
    }
    // A model of class `cls` that takes over `model`'s values (see initWithModel).
    static VNKModelPtr modelWithClassAndModel(const VNKModelClass& cls, const VNKModel& model);
    template <class T = VNKModel>
    static std::shared_ptr<T> createWithModel(const VNKModel& model) {
        return std::static_pointer_cast<T>(modelWithClassAndModel(T::staticModelClass(), model));
    }

    // Reads the element into a freshly made model; false when the element is refused.
    virtual bool initWithXMLElement(const platform::foundation::XMLElement& element);
    // Takes over another model of the same class family.
    virtual void initWithModel(const VNKModel& model);

    // MARK: Class-level hooks (answered alike by every instance of a class)

    virtual std::string defaultElementName() const { return "Element"; }
    // Property values applied before the attributes.
    virtual platform::foundation::Dictionary defaultValues() const { return {}; }
    // Attribute name to property key; a subclass extends the inherited list.
    virtual std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const { return {{"id", "iden"}}; }
    virtual bool propertyIsSerializable(const std::string& key) const;
    virtual bool shouldIgnoreAttribute(const std::string& key) const { return key == "hash"; }
    // The per-key transformer hook ("<key>ValueTransformer"): nothing when the class has none
    // for the key, else its answer, which may be null (then the text is stored as it is).
    virtual std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const;
    static platform::foundation::ValueTransformerPtr durationValueTransformer();
    // The transformer between attribute text and property value for a key.
    virtual platform::foundation::ValueTransformerPtr valueTransformerForKey(const std::string& key) const;
    // The per-element class hook ("classFor<Element>Element"): nothing when the class has none
    // for the name, else its answer (null: the element is skipped).
    virtual std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const;
    // The model class of a child element.
    virtual const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const;

    // Key to type code of every property of the class.
    std::unordered_map<std::string, VNKModelPropertyType> propertyTypes() const;
    VNKModelPropertyType propertyTypeForKey(const std::string& key) const;
    const VNKModelPropertyTable& propertyTable() const { return modelClass().propertyTable(*this); }
    // Walks the declared properties, subclass first, up to (not including) VNKModel.
    void enumeratePropertiesUsingBlock(const std::function<void(const VNKModelProperty&, bool& stop)>& block) const;

    // MARK: Instance hooks

    virtual bool shouldAddChildObject(const VNKModelPtr& child) { return true; }
    virtual bool shouldSetParentForChildObject(const VNKModelPtr& child) { return true; }
    virtual void updateParentReferencesForChildObject(const VNKModelPtr& child);
    void updateParentReferencesForAllChildObjects();
    virtual bool shouldSerializeEmptyPropertyValueForKey(const std::string& key) const { return false; }

    // MARK: Fields

    VNKModelPtr parent() const;
    void setParent(const VNKModelPtr& parent);
    const std::string& elementName() const { return elementName_; }
    void setElementName(std::string name) { elementName_ = std::move(name); }
    // Every attribute that no declared property took, under its mapped key.
    const platform::foundation::Dictionary& extraData() const { return extraData_; }
    void setExtraData(platform::foundation::Dictionary extraData) { extraData_ = std::move(extraData); }

    // MARK: Children

    // Nothing for a model made without XML until children are set.
    const std::optional<std::vector<VNKModelPtr>>& children() const { return children_; }
    // Stores a copy of the list, then points every child's parent here.
    void setChildren(std::optional<std::vector<VNKModelPtr>> children);
    // Puts `replacement` in place of `length` children from `location` on, in the list itself:
    // a page filled into a long list costs the page, not the list. Each new child's parent is
    // set as setChildren sets it; a model without a list gets one. The range is cut at the end.
    void replaceChildrenInRange(size_t location, size_t length, std::vector<VNKModelPtr> replacement);
    size_t numberOfChildren() const { return children_ ? children_->size() : 0; }
    std::vector<VNKModelPtr> allChildren() const { return children_ ? *children_ : std::vector<VNKModelPtr>(); }
    // The child's position, platform::NotFound when it is not a child.
    int64_t indexOfObject(const VNKModelPtr& child) const;
    // Null (with an assertion) past the end.
    VNKModelPtr objectAtIndexedSubscript(size_t index) const;
    VNKModelPtr operator[](size_t index) const { return objectAtIndexedSubscript(index); }
    // The children that are instances of T or its subclasses, in order.
    template <class T>
    std::vector<std::shared_ptr<T>> childrenOfKind() const {
        std::vector<std::shared_ptr<T>> out;
        if (!children_) return out;
        for (auto& child : *children_) {
            if (auto typed = std::dynamic_pointer_cast<T>(child)) out.push_back(std::move(typed));
        }
        return out;
    }
    std::vector<VNKModelPtr> childrenOfKindNamed(std::string_view className) const;
    // Enumeration over the children.
    std::vector<VNKModelPtr>::const_iterator begin() const;
    std::vector<VNKModelPtr>::const_iterator end() const;

    // The nearest ancestor that is a container; never the receiver itself.
    VNKModelPtr container() const;

    // MARK: Values

    // The property's value, nil for a key the class does not declare.
    platform::foundation::Value propertyValueForKey(std::string_view key) const;
    // Sets a declared property; false for a key the class does not declare.
    bool setPropertyValueForKey(const platform::foundation::Value& value, std::string_view key);
    // Key-value coding over the declared properties (announced to observers), plus elementName.
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;

    // Takes over `model`'s property values; the keys that changed with their old values (the
    // null marker for nil), or nothing when nothing changed. Children and extraData stay.
    std::optional<platform::foundation::Dictionary> updateValuesWithContentsOfModel(const VNKModel& model);

    // MARK: Writing

    // A new element holding the model, its unmapped attributes and its children.
    platform::foundation::XMLElement XMLElement() const override;
    // Writes the model's attributes and children into `element` (named by the caller).
    virtual void writeXMLElement(platform::foundation::XMLElement& element) const;
    platform::foundation::XMLDocument XMLDocument() const;
    std::string XMLString() const;

    // MARK: Copying

    // A new model of the same class with the same values (shared) and copies of the children.
    virtual VNKModelPtr copy() const;

    // MARK: Archiving

    // The archive holds the model's own XML text under "xml": what writing leaves out (values
    // that are not serialisable, ignored or empty) does not survive archiving.
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    // The model of class `cls` decoded from a coder; null when the text under "xml" does not parse.
    static VNKModelPtr modelWithClassAndCoder(const VNKModelClass& cls, platform::foundation::KeyedUnarchiver& coder);

protected:
    // A few locks shared by all models and picked by address, for the fields through which an
    // item finds its server: a pooled item is reached by every thread that marks its watch state,
    // while the queue that reads, stamps or lets go of its list still sets them. Held only to copy
    // or swap a pointer.
    static std::mutex& linkLockFor(const void* model);

private:
    std::weak_ptr<VNKModel> parent_;  // under linkLockFor(this)
    std::string elementName_;
    std::optional<std::vector<VNKModelPtr>> children_;
    platform::foundation::Dictionary extraData_;
};
