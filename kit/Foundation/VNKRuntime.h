#pragma once
// Run-time services over the object runtime's tables: enumerating classes, protocols,
// properties and methods with a stop flag; creating classes; adding, copying and exchanging
// methods by name; naming a selector's parameters and boxing its arguments; boxing and unboxing
// values by their one-character type code. Object words are raw, unretained addresses.

#include "platform/base/Value.h"
#include "platform/runtime/ClassRegistry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using VNKClass = platform::runtime::ClassInfo*;
using VNKProtocol = const platform::runtime::ProtocolInfo*;

class VNKRuntimeMethod {
public:
    explicit VNKRuntimeMethod(platform::runtime::Method* method) : method_(method) {}
    platform::runtime::Method* method() const { return method_; }
    const platform::runtime::MethodImplementation& implementation() const { return method_->implementation; }
    const std::string& selector() const { return method_->name; }
    // As the runtime counts them: the receiver and the selector included.
    unsigned numberOfArguments() const;
    const std::string& types() const { return method_->types; }

private:
    platform::runtime::Method* method_;
};

// A declared property's attribute record, parsed from its attribute string.
struct VNKPropertyAttributes {
    enum MemoryManagementPolicy { Assign = 0, Retain = 1, Copy = 2 };
    bool readonly = false;
    bool nonatomic = false;
    bool weak = false;
    bool canBeCollected = false;
    bool dynamic = false;
    MemoryManagementPolicy memoryManagementPolicy = Assign;
    std::string getter;
    std::string setter;
    std::optional<std::string> ivarName;
    std::string objectClassName;
    std::string typeEncoding;

    // A missing getter is the property name, a missing setter "set" + Name + ":".
    static VNKPropertyAttributes parse(const std::string& propertyName, const std::string& attributes);
};

class VNKRuntimeProperty {
public:
    explicit VNKRuntimeProperty(const platform::runtime::Property* property);

    const std::string& name() const { return property_->name; }
    const std::string& getter() const { return attributes_.getter; }
    const std::string& setter() const { return attributes_.setter; }
    const std::optional<std::string>& ivarName() const { return attributes_.ivarName; }
    const std::string& encodedType() const { return attributes_.typeEncoding; }
    bool isReadonly() const { return attributes_.readonly; }
    bool isDynamic() const { return attributes_.dynamic; }
    VNKClass objectClass() const { return objectClass_; }
    // Nothing when the type names no class or protocols.
    const std::optional<std::vector<VNKProtocol>>& objectProtocols() const { return objectProtocols_; }
    const platform::runtime::Property* property() const { return property_; }
    const VNKPropertyAttributes& attributes() const { return attributes_; }

    // For the declared type: some protocol of objectProtocols conforms to the given one.
    bool conformsToProtocol(VNKProtocol protocol) const;
    // The class's instance variable of ivarName, if it has one.
    std::optional<std::string> ivarForClass(VNKClass cls) const;
    // The raw attribute list as (name, value) pairs.
    void withAttributeList(const std::function<void(const std::vector<std::pair<std::string, std::string>>&, size_t)>& block) const;

private:
    const platform::runtime::Property* property_;
    VNKPropertyAttributes attributes_;
    VNKClass objectClass_ = nullptr;
    std::optional<std::vector<VNKProtocol>> objectProtocols_;
};

class VNKRuntime {
public:
    template <class T>
    using Each = std::function<void(T, bool* stop)>;
    using EachMethodDescription = std::function<void(const std::string& selector, const std::string& types, bool* stop)>;

    static void eachClass(const Each<VNKClass>& block);
    static void eachClassConformingToProtocol(VNKProtocol protocol, const Each<VNKClass>& block);
    static void eachSubclassOfClass(VNKClass cls, const Each<VNKClass>& block);
    static void eachProtocol(const Each<VNKProtocol>& block);
    static void eachProtocolOfClassConformingToProtocol(VNKClass cls, VNKProtocol protocol, const Each<VNKProtocol>& block);
    static void eachProtocolOfClass(VNKClass cls, const Each<VNKProtocol>& block) {
        eachProtocolOfClassConformingToProtocol(cls, nullptr, block);
    }
    static void eachProtocolOfProtocolConformingToProtocol(VNKProtocol of, VNKProtocol protocol, const Each<VNKProtocol>& block);
    static void eachProtocolOfProtocol(VNKProtocol of, const Each<VNKProtocol>& block) {
        eachProtocolOfProtocolConformingToProtocol(of, nullptr, block);
    }
    static void eachPropertyOfClass(VNKClass cls, const Each<VNKRuntimeProperty&>& block);
    static void eachPropertyOfProtocol(VNKProtocol protocol, const Each<VNKRuntimeProperty&>& block);
    // Pass a metaclass for class methods.
    static void eachMethodOfClass(VNKClass cls, const Each<VNKRuntimeMethod&>& block);
    static void eachMethodDescriptionOfProtocolRequiredInstance(VNKProtocol protocol, bool required, bool instance,
                                                                const EachMethodDescription& block);
    // The required descriptions, then (even when stopped) the optional ones.
    static void eachMethodDescriptionOfProtocolInstance(VNKProtocol protocol, bool instance, const EachMethodDescription& block);

    // Null, without calling the block, when the name is taken.
    static VNKClass addClassWithNameSuperclass(const std::string& name, VNKClass superclass,
                                               const std::function<void(VNKClass)>& configure);
    static std::optional<VNKRuntimeProperty> propertyOfClassWithName(VNKClass cls, const std::string& name);
    static bool addPropertyToClassReplace(const VNKRuntimeProperty& property, VNKClass cls, bool replace);
    static bool addPropertyToClass(const VNKRuntimeProperty& property, VNKClass cls) {
        return addPropertyToClassReplace(property, cls, false);
    }
    static bool _addMethodToClassWithSelectorTypesImplementationReplace(VNKClass cls, const std::string& selector, const std::string& types,
                                                                        platform::runtime::MethodImplementation implementation,
                                                                        bool replace);
    static bool addMethodToClassWithSelectorTypesReplace(VNKClass cls, const std::string& selector, const std::string& types, bool replace,
                                                         platform::runtime::MethodImplementation block) {
        return _addMethodToClassWithSelectorTypesImplementationReplace(cls, selector, types, std::move(block), replace);
    }
    static bool addMethodToClassWithDescriptionReplace(VNKClass cls, const platform::runtime::MethodDescription& description, bool replace,
                                                       platform::runtime::MethodImplementation block) {
        return _addMethodToClassWithSelectorTypesImplementationReplace(cls, description.name, description.types, std::move(block), replace);
    }
    static bool addClassMethodToClassWithSelectorTypesReplace(VNKClass cls, const std::string& selector, const std::string& types,
                                                              bool replace, platform::runtime::MethodImplementation block) {
        return cls && addMethodToClassWithSelectorTypesReplace(cls->metaclass, selector, types, replace, std::move(block));
    }
    static bool copyMethodToClassReplace(const VNKRuntimeMethod& method, VNKClass cls, bool replace);

    static std::vector<std::string> parameterNamesForSelectorWithPrefix(const std::string& selector, const std::string& prefix);
    // One 8-byte slot per argument after the receiver and the selector, boxed by the argument's type.
    static std::vector<std::pair<std::string, platform::foundation::Value>> parametersForSelectorWithTypesPrefixArgs(
        const std::string& selector, const std::string& types, const std::string& prefix, const uint64_t* args);

    static uint64_t valueForObjectWithType(const platform::foundation::Value& object, char type);
    static platform::foundation::Value objectForValueWithType(uint64_t word, char type);

    static void swizzleMethodInClassWithSelectorUsingPrefix(VNKClass cls, const std::string& selector, const std::string& prefix);
    static void swizzleClassWithMethodsInContainerClassUsingPrefix(VNKClass cls, VNKClass container, const std::string& prefix);

    // The argument type codes of a method type encoding, receiver and selector included.
    static std::vector<std::string> argumentTypes(const std::string& types);
};
