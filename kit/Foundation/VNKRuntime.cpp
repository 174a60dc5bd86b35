#include "kit/Foundation/VNKRuntime.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <cctype>
#include <cstdio>
#include <cstring>

using platform::foundation::Value;
using platform::runtime::ClassInfo;
using platform::runtime::ClassRegistry;
using platform::runtime::Method;
using platform::runtime::MethodDescription;
using platform::runtime::MethodImplementation;
using platform::runtime::Property;
using platform::runtime::ProtocolInfo;

namespace {

bool runtimeNameHasPrefix(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Classes that no enumeration hands out: frameworks' internals and objects outside the root hierarchy.
bool isExcludedClass(const ClassInfo* cls) {
    const std::string& name = cls->name;
    for (auto* prefix : {"MF", "AV", "Web", "UIWeb"}) {
        if (runtimeNameHasPrefix(name, prefix)) return true;
    }
    for (auto* excluded : {"SCRCException", "CLTilesManagerClient", "UIDocumentInteractionController"}) {
        if (name == excluded) return true;
    }
    return !cls->isRootObjectHierarchy || cls->isProxy;
}

std::vector<ClassInfo*> filteredClassList(const ProtocolInfo* protocol) {
    std::vector<ClassInfo*> out;
    for (auto* cls : ClassRegistry::classes()) {
        if (protocol && !ClassRegistry::classAdoptsProtocol(cls, protocol)) continue;
        if (isExcludedClass(cls)) continue;
        out.push_back(cls);
    }
    return out;
}

template <class T, class Block>
void enumerateWithStop(const std::vector<T>& items, const Block& block) {
    bool stop = false;
    for (auto& item : items) {
        block(item, &stop);
        if (stop) return;
    }
}

// Hands out each entry of a runtime list in its object form.
template <class Wrapper, class List, class Block>
void enumerateWrapped(List& list, const Block& block) {
    bool stop = false;
    for (auto& entry : list) {
        Wrapper wrapped(&entry);
        block(wrapped, &stop);
        if (stop) return;
    }
}

// One type in a method type encoding, starting at `i`; `i` moves past it and its offset digits.
std::string nextType(const std::string& types, size_t& i) {
    size_t begin = i;
    while (i < types.size() && std::strchr("rnNoORV", types[i])) ++i;
    size_t start = i;
    if (i >= types.size()) return {};
    char c = types[i++];
    if (c == '@' && i < types.size() && types[i] == '"') {
        size_t close = types.find('"', i + 1);
        i = close == std::string::npos ? types.size() : close + 1;
    } else if (c == '^') {
        nextType(types, i);
    } else if (c == '{' || c == '[' || c == '(') {
        char open = c, closeChar = c == '{' ? '}' : c == '[' ? ']' : ')';
        int depth = 1;
        while (i < types.size() && depth > 0) {
            if (types[i] == open)
                ++depth;
            else if (types[i] == closeChar)
                --depth;
            ++i;
        }
    }
    std::string type = types.substr(start, i - start);
    while (i < types.size() && (std::isdigit(static_cast<unsigned char>(types[i])) || types[i] == '-')) ++i;
    (void)begin;
    return type;
}

// Exchanges two methods of the class. An inherited one is first copied into the class, so the
// exchange never changes what the superclass and its other subclasses run.
bool exchangeInClass(ClassInfo* cls, const std::string& first, const std::string& second, std::string* error) {
    for (auto* name : {&first, &second}) {
        if (ClassRegistry::ownMethod(cls, *name)) continue;
        if (auto* inherited = ClassRegistry::lookupMethod(cls, *name)) cls->methods.push_back(*inherited);
    }
    return ClassRegistry::exchangeImplementations(cls, first, second, error);
}

}  // namespace

unsigned VNKRuntimeMethod::numberOfArguments() const { return unsigned(VNKRuntime::argumentTypes(method_->types).size()); }

VNKPropertyAttributes VNKPropertyAttributes::parse(const std::string& propertyName, const std::string& attributes) {
    VNKPropertyAttributes a;
    size_t i = 0;
    while (i < attributes.size()) {
        size_t comma = attributes.find(',', i);
        // A quoted object type may not hold a comma, but keep the quotes together anyway.
        if (attributes[i] == 'T') {
            size_t quote = attributes.find('"', i);
            if (quote != std::string::npos && quote < comma) {
                size_t closeQuote = attributes.find('"', quote + 1);
                if (closeQuote != std::string::npos) comma = attributes.find(',', closeQuote);
            }
        }
        std::string item = attributes.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        i = comma == std::string::npos ? attributes.size() : comma + 1;
        if (item.empty()) continue;
        std::string value = item.substr(1);
        switch (item[0]) {
            case 'T': a.typeEncoding = value; break;
            case 'R': a.readonly = true; break;
            case 'N': a.nonatomic = true; break;
            case 'W': a.weak = true; break;
            case 'P': a.canBeCollected = true; break;
            case 'D': a.dynamic = true; break;
            case 'C': a.memoryManagementPolicy = Copy; break;
            case '&': a.memoryManagementPolicy = Retain; break;
            case 'G': a.getter = value; break;
            case 'S': a.setter = value; break;
            case 'V': a.ivarName = value; break;
            default: break;
        }
    }
    if (a.getter.empty()) a.getter = propertyName;
    if (a.setter.empty() && !propertyName.empty()) {
        a.setter = "set" + std::string(1, char(std::toupper(static_cast<unsigned char>(propertyName[0])))) + propertyName.substr(1) + ":";
    }
    if (runtimeNameHasPrefix(a.typeEncoding, "@\"") && a.typeEncoding.size() >= 3) {
        std::string quoted = a.typeEncoding.substr(2, a.typeEncoding.size() - 3);
        a.objectClassName = quoted.substr(0, quoted.find('<'));
    }
    return a;
}

VNKRuntimeProperty::VNKRuntimeProperty(const Property* property)
    : property_(property), attributes_(VNKPropertyAttributes::parse(property->name, property->attributes)) {
    const std::string& type = attributes_.typeEncoding;
    if (!runtimeNameHasPrefix(type, "@\"") || type.size() < 3 || type.back() != '"') return;
    std::string quoted = type.substr(2, type.size() - 3);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t lt; (lt = quoted.find('<', start)) != std::string::npos; start = lt + 1) pieces.push_back(quoted.substr(start, lt - start));
    pieces.push_back(quoted.substr(start));
    if (!pieces[0].empty()) objectClass_ = ClassRegistry::classNamed(pieces[0]);
    objectProtocols_.emplace();
    for (size_t k = 1; k < pieces.size(); ++k) {
        if (pieces[k].empty()) continue;
        if (auto* protocol = ClassRegistry::protocolNamed(pieces[k].substr(0, pieces[k].size() - 1))) objectProtocols_->push_back(protocol);
    }
}

bool VNKRuntimeProperty::conformsToProtocol(VNKProtocol protocol) const {
    if (!objectProtocols_) return false;
    for (auto* own : *objectProtocols_) {
        if (ClassRegistry::protocolConformsToProtocol(own, protocol)) return true;
    }
    return false;
}

std::optional<std::string> VNKRuntimeProperty::ivarForClass(VNKClass cls) const {
    if (!attributes_.ivarName) return std::nullopt;
    for (; cls; cls = cls->superclass) {
        for (auto& ivar : cls->ivars) {
            if (ivar == *attributes_.ivarName) return ivar;
        }
    }
    return std::nullopt;
}

void VNKRuntimeProperty::withAttributeList(
    const std::function<void(const std::vector<std::pair<std::string, std::string>>&, size_t)>& block) const {
    std::vector<std::pair<std::string, std::string>> list;
    const std::string& text = property_->attributes;
    size_t i = 0;
    while (i < text.size()) {
        size_t comma = text.find(',', i);
        std::string item = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        i = comma == std::string::npos ? text.size() : comma + 1;
        if (!item.empty()) list.emplace_back(item.substr(0, 1), item.substr(1));
    }
    if (block) block(list, list.size());
}

void VNKRuntime::eachClass(const Each<VNKClass>& block) { enumerateWithStop(filteredClassList(nullptr), block); }

void VNKRuntime::eachClassConformingToProtocol(VNKProtocol protocol, const Each<VNKClass>& block) {
    enumerateWithStop(filteredClassList(protocol), block);
}

void VNKRuntime::eachSubclassOfClass(VNKClass cls, const Each<VNKClass>& block) {
    if (!cls) return;
    auto all = filteredClassList(nullptr);
    if (all.empty()) {
        std::fprintf(stderr, "ERROR: No classes registered with the runtime, cannot find %s!\n", cls->name.c_str());
        return;
    }
    std::vector<VNKClass> found;
    for (auto* candidate : all) {
        for (auto* ancestor = candidate->superclass; ancestor; ancestor = ancestor->superclass) {
            VNKClass compared = cls->isMeta ? ancestor->metaclass : ancestor;
            if (compared == cls) {
                found.push_back(cls->isMeta ? candidate->metaclass : candidate);
                break;
            }
        }
    }
    enumerateWithStop(found, block);
}

void VNKRuntime::eachProtocol(const Each<VNKProtocol>& block) { enumerateWithStop(ClassRegistry::protocols(), block); }

void VNKRuntime::eachProtocolOfClassConformingToProtocol(VNKClass cls, VNKProtocol protocol, const Each<VNKProtocol>& block) {
    if (!cls) return;
    std::vector<VNKProtocol> found;
    for (auto& name : cls->protocols) {
        auto* own = ClassRegistry::protocolNamed(name);
        if (own && (!protocol || ClassRegistry::protocolConformsToProtocol(own, protocol))) found.push_back(own);
    }
    enumerateWithStop(found, block);
}

void VNKRuntime::eachProtocolOfProtocolConformingToProtocol(VNKProtocol of, VNKProtocol protocol, const Each<VNKProtocol>& block) {
    if (!of) return;
    std::vector<VNKProtocol> found;
    for (auto& name : of->refined) {
        auto* refined = ClassRegistry::protocolNamed(name);
        if (refined && (!protocol || ClassRegistry::protocolConformsToProtocol(refined, protocol))) found.push_back(refined);
    }
    enumerateWithStop(found, block);
}

void VNKRuntime::eachPropertyOfClass(VNKClass cls, const Each<VNKRuntimeProperty&>& block) {
    if (cls) enumerateWrapped<VNKRuntimeProperty>(cls->properties, block);
}

void VNKRuntime::eachPropertyOfProtocol(VNKProtocol protocol, const Each<VNKRuntimeProperty&>& block) {
    if (protocol) enumerateWrapped<VNKRuntimeProperty>(protocol->properties, block);
}

void VNKRuntime::eachMethodOfClass(VNKClass cls, const Each<VNKRuntimeMethod&>& block) {
    if (cls) enumerateWrapped<VNKRuntimeMethod>(cls->methods, block);
}

void VNKRuntime::eachMethodDescriptionOfProtocolRequiredInstance(VNKProtocol protocol, bool required, bool instance,
                                                                 const EachMethodDescription& block) {
    if (!protocol) return;
    const auto& list = instance ? (required ? protocol->requiredInstanceMethods : protocol->optionalInstanceMethods)
                                : (required ? protocol->requiredClassMethods : protocol->optionalClassMethods);
    bool stop = false;
    for (auto& description : list) {
        block(description.name, description.types, &stop);
        if (stop) return;
    }
}

void VNKRuntime::eachMethodDescriptionOfProtocolInstance(VNKProtocol protocol, bool instance, const EachMethodDescription& block) {
    eachMethodDescriptionOfProtocolRequiredInstance(protocol, true, instance, block);
    eachMethodDescriptionOfProtocolRequiredInstance(protocol, false, instance, block);
}

VNKClass VNKRuntime::addClassWithNameSuperclass(const std::string& name, VNKClass superclass,
                                                const std::function<void(VNKClass)>& configure) {
    auto* cls = ClassRegistry::allocateClass(name, superclass);
    if (!cls) return nullptr;
    if (configure) configure(cls);
    ClassRegistry::registerClass(cls);
    return cls;
}

std::optional<VNKRuntimeProperty> VNKRuntime::propertyOfClassWithName(VNKClass cls, const std::string& name) {
    if (!cls) return std::nullopt;
    for (auto& property : cls->properties) {
        if (property.name == name) return VNKRuntimeProperty(&property);
    }
    return std::nullopt;
}

bool VNKRuntime::addPropertyToClassReplace(const VNKRuntimeProperty& property, VNKClass cls, bool replace) {
    if (!cls) return false;
    for (auto& existing : cls->properties) {
        if (existing.name != property.name()) continue;
        if (!replace) return false;
        existing.attributes = property.property()->attributes;
        return true;
    }
    cls->properties.push_back(*property.property());
    return true;
}

bool VNKRuntime::_addMethodToClassWithSelectorTypesImplementationReplace(VNKClass cls, const std::string& selector,
                                                                         const std::string& types, MethodImplementation implementation,
                                                                         bool replace) {
    if (!cls) return false;
    if (auto* existing = ClassRegistry::ownMethod(cls, selector)) {
        if (!replace) return false;
        existing->implementation = std::move(implementation);
        return true;
    }
    cls->methods.push_back(Method{selector, types, std::move(implementation)});
    return true;
}

bool VNKRuntime::copyMethodToClassReplace(const VNKRuntimeMethod& method, VNKClass cls, bool replace) {
    return _addMethodToClassWithSelectorTypesImplementationReplace(cls, method.selector(), method.types(), method.implementation(),
                                                                   replace);
}

std::vector<std::string> VNKRuntime::parameterNamesForSelectorWithPrefix(const std::string& selector, const std::string& prefix) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t colon; (colon = selector.find(':', start)) != std::string::npos; start = colon + 1) {
        pieces.push_back(selector.substr(start, colon - start));
    }
    if (start < selector.size()) pieces.push_back(selector.substr(start));
    if (!pieces.empty()) {
        std::string first = pieces[0].size() > prefix.size() ? pieces[0].substr(prefix.size()) : std::string();
        if (!first.empty()) first[0] = char(std::tolower(static_cast<unsigned char>(first[0])));
        pieces[0] = first;
    }
    return pieces;
}

std::vector<std::string> VNKRuntime::argumentTypes(const std::string& types) {
    std::vector<std::string> out;
    size_t i = 0;
    nextType(types, i);  // the return type
    while (i < types.size()) {
        std::string type = nextType(types, i);
        if (type.empty()) break;
        out.push_back(type);
    }
    return out;
}

std::vector<std::pair<std::string, Value>> VNKRuntime::parametersForSelectorWithTypesPrefixArgs(const std::string& selector,
                                                                                                const std::string& types,
                                                                                                const std::string& prefix,
                                                                                                const uint64_t* args) {
    auto names = parameterNamesForSelectorWithPrefix(selector, prefix);
    auto argTypes = argumentTypes(types);
    std::vector<std::pair<std::string, Value>> out;
    for (size_t i = 0; i < names.size() && i + 2 < argTypes.size() && args; ++i) {
        const std::string& type = argTypes[i + 2];
        uint64_t slot = args[i];
        char code = type.empty() ? '?' : type[0];
        Value value;
        switch (code) {
            case '@':
            case '#':
            case '*':
            case ':':
            case 'L':
            case 'Q': value = Value(slot); break;
            case 'l':
            case 'q': value = Value(int64_t(slot)); break;
            case 'B': value = Value(uint32_t(slot) != 0); break;
            case 'C':
            case 'I':
            case 'S': value = objectForValueWithType(uint32_t(slot), code); break;
            case 'c':
            case 'i':
            case 's': value = objectForValueWithType(uint32_t(slot), code); break;
            case 'd':
            case 'f': {
                double d;
                std::memcpy(&d, &slot, sizeof d);
                value = code == 'f' ? Value(double(float(d))) : Value(d);
                break;
            }
            default:
                // Later slots cannot be trusted once one type is unknown: stop here.
                VNK_ASSERT(false, "Can't handle parameter of unexpected type " + type);
                return out;
        }
        out.emplace_back(names[i], value);
    }
    return out;
}

uint64_t VNKRuntime::valueForObjectWithType(const Value& object, char type) {
    switch (type) {
        case 'B':
        case 'C':
        case 'I':
        case 'L':
        case 'Q':
        case 'S':
        case 'c':
        case 'i':
        case 'l':
        case 'q':
        case 's': {
            if (object.isBool()) return object.boolValue() ? 1 : 0;
            if (object.type() == Value::Type::Double) return uint64_t(int64_t(object.doubleValue()));
            if (object.type() == Value::Type::UInt) return object.uintValue();
            return uint64_t(object.intValue());
        }
        case '@':
        case '#':
            if (auto o = object.object()) return uint64_t(reinterpret_cast<uintptr_t>(o.get()));
            return object.uintValue();
        default: VNK_ASSERT(false, std::string("Can't handle value of type ") + type); return 0;
    }
}

Value VNKRuntime::objectForValueWithType(uint64_t word, char type) {
    switch (type) {
        case '@':
        case '#': return Value(word);
        case 'B': return Value(word != 0);
        case 'C': return Value(uint64_t(uint8_t(word)));
        case 'S': return Value(uint64_t(uint16_t(word)));
        case 'c': return Value(int64_t(int8_t(uint8_t(word))));
        case 's': return Value(int64_t(int16_t(uint16_t(word))));
        case 'I': return Value(uint64_t(uint32_t(word)));
        case 'i': return Value(int64_t(int32_t(uint32_t(word))));
        case 'L':
        case 'Q': return Value(word);
        case 'l':
        case 'q': return Value(int64_t(word));
        default: VNK_ASSERT(false, std::string("Can't handle value of type ") + type); return Value();
    }
}

void VNKRuntime::swizzleMethodInClassWithSelectorUsingPrefix(VNKClass cls, const std::string& selector, const std::string& prefix) {
    std::string error;
    if (!cls || !exchangeInClass(cls, selector, prefix + selector, &error)) {
        VN_LOG_ERROR("Error swizzling " + selector + ": " + error);
    }
}

void VNKRuntime::swizzleClassWithMethodsInContainerClassUsingPrefix(VNKClass cls, VNKClass container, const std::string& prefix) {
    if (!cls || !container) return;
    std::vector<Method> prefixed;
    for (auto& method : container->methods) {
        if (runtimeNameHasPrefix(method.name, prefix.c_str())) prefixed.push_back(method);
    }
    for (auto& method : prefixed) {
        _addMethodToClassWithSelectorTypesImplementationReplace(cls, method.name, method.types, method.implementation, false);
        std::string error;
        if (!exchangeInClass(cls, method.name, method.name.substr(prefix.size()), &error)) {
            VN_LOG_ERROR("Error swizzling " + method.name + " in " + cls->name + " from container class " + container->name);
        }
    }
}
