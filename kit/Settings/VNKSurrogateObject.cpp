#include "kit/Settings/VNKSurrogateObject.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <mutex>

using platform::foundation::Array;
using platform::foundation::Value;
using platform::runtime::ClassRegistry;
using platform::runtime::ProtocolInfo;

namespace {

struct SurrogateClassTable {
    std::mutex m;
    std::map<VNKProtocol, VNKClass> classes;
    std::map<VNKClass, VNKProtocol> protocols;
};

SurrogateClassTable& surrogateClassTable() {
    static SurrogateClassTable table;
    return table;
}

VNKClass surrogateBaseClass() {
    static VNKClass base = [] {
        if (auto* existing = ClassRegistry::classNamed(VNKSurrogateObject::staticClassName())) return existing;
        return ClassRegistry::defineClass(VNKSurrogateObject::staticClassName(), "NSObject");
    }();
    return base;
}

bool isSurrogateProtocol(VNKProtocol protocol) { return ClassRegistry::protocolConformsToProtocol(protocol, VNKSurrogateProtocol()); }

bool classHasMethodOrProperty(VNKClass cls, const std::string& name) {
    for (auto& method : cls->methods) {
        if (method.name == name) return true;
    }
    for (auto& property : cls->properties) {
        if (property.name == name) return true;
    }
    return false;
}

// Scalars are normalised through their type code, so a nil answer reads as false or 0 and a
// stored number of another kind reads as the declared one.
Value convertForType(const Value& object, char type) {
    switch (type) {
        case 'f': return Value(double(float(object.doubleValue())));
        case 'd': return Value(object.doubleValue());
        case '@':
        case '#': return object;
        default: return VNKRuntime::objectForValueWithType(VNKRuntime::valueForObjectWithType(object, type), type);
    }
}

void addSurrogateProperty(VNKClass cls, const VNKRuntimeProperty& property) {
    if (classHasMethodOrProperty(cls, property.name())) return;
    VNKRuntime::addPropertyToClass(property, cls);
    const std::string& encoded = property.encodedType();
    char type = encoded.empty() ? '@' : encoded[0];
    std::string name = property.name();
    VNKRuntime::addMethodToClassWithSelectorTypesReplace(
        cls, property.getter(), std::string(1, type) + "@:", false, [name, type](platform::runtime::Object* self, const Array&) -> Value {
            auto* surrogate = dynamic_cast<VNKSurrogateObject*>(self);
            auto delegate = surrogate ? surrogate->delegate() : nullptr;
            Value answer;
            if (delegate) answer = delegate->surrogateObjectObjectForPropertyWithKey(*surrogate, name);
            return convertForType(answer, type);
        });
    if (property.isReadonly() || property.setter().empty()) return;
    VNKRuntime::addMethodToClassWithSelectorTypesReplace(cls, property.setter(), std::string("v@:") + type, false,
                                                         [name, type](platform::runtime::Object* self, const Array& arguments) -> Value {
                                                             auto* surrogate = dynamic_cast<VNKSurrogateObject*>(self);
                                                             auto delegate = surrogate ? surrogate->delegate() : nullptr;
                                                             Value object = arguments.empty() ? Value() : arguments[0];
                                                             if (type != '@' && type != '#') object = convertForType(object, type);
                                                             if (delegate)
                                                                 delegate->surrogateObjectSetObjectForPropertyWithKey(*surrogate, object,
                                                                                                                      name);
                                                             return Value();
                                                         });
}

VNKClass buildSurrogateClass(VNKProtocol protocol) {
    std::string name = "_" + protocol->name + "SurrogateObject";
    return VNKRuntime::addClassWithNameSuperclass(name, surrogateBaseClass(), [protocol](VNKClass cls) {
        VNKRuntime::addClassMethodToClassWithSelectorTypesReplace(
            cls, "implementedProtocol", "@@:", false,
            [protocol](platform::runtime::Object*, const Array&) -> Value { return Value(protocol->name); });
        auto addAll = [cls](VNKProtocol from) {
            VNKRuntime::eachPropertyOfProtocol(from, [cls](VNKRuntimeProperty& property, bool*) { addSurrogateProperty(cls, property); });
        };
        addAll(protocol);
        for (auto& refinedName : protocol->refined) {
            auto* refined = ClassRegistry::protocolNamed(refinedName);
            if (refined && isSurrogateProtocol(refined)) addAll(refined);
        }
    });
}

}  // namespace

VNKProtocol VNKSurrogateProtocol() {
    static VNKProtocol protocol = ClassRegistry::registerProtocol(ProtocolInfo{VNKSurrogateProtocolName, {"NSObject"}, {}, {}, {}, {}, {}});
    return protocol;
}

VNKClass VNKSurrogateObject::surrogateClassForProtocol(VNKProtocol protocol) {
    if (!protocol) return nullptr;
    VNK_PARAMETER_ASSERT_TEXT(isSurrogateProtocol(protocol), "protocol_conformsToProtocol(protocol, @protocol(VNKSurrogateProtocol))");
    VNK_PARAMETER_ASSERT_TEXT(protocol != VNKSurrogateProtocol(), "!protocol_isEqual(protocol, @protocol(VNKSurrogateProtocol))");
    auto& table = surrogateClassTable();
    std::lock_guard g(table.m);
    if (auto it = table.classes.find(protocol); it != table.classes.end()) return it->second;
    VNKClass cls = buildSurrogateClass(protocol);
    // A name already taken by a class not made here: nothing of ours can serve the protocol.
    if (!cls) return nullptr;
    table.classes[protocol] = cls;
    table.protocols[cls] = protocol;
    return cls;
}

std::shared_ptr<VNKSurrogateObject> VNKSurrogateObject::surrogateObjectWithProtocol(
    VNKProtocol protocol, const std::shared_ptr<VNKSurrogateObjectDelegate>& delegate) {
    VNKClass cls = surrogateClassForProtocol(protocol);
    if (!cls) return nullptr;
    return vn::make<VNKSurrogateObject>(cls, delegate);
}

VNKProtocol VNKSurrogateObject::implementedProtocol(VNKClass cls) {
    auto& table = surrogateClassTable();
    std::lock_guard g(table.m);
    if (auto it = table.protocols.find(cls); it != table.protocols.end()) return it->second;
    VNK_ASSERT(false, "Unreachable code");
    return nullptr;
}

Value VNKSurrogateObject::perform(const std::string& selector, const Array& arguments) {
    auto* method = class_ ? ClassRegistry::lookupMethod(class_, selector) : nullptr;
    if (!method || !method->implementation) return Value();
    return method->implementation(this, arguments);
}

bool VNKSurrogateObject::respondsToSelector(const std::string& selector) const {
    return class_ && ClassRegistry::instancesRespondToSelector(class_, selector);
}

Value VNKSurrogateObject::valueForKey(const std::string& key) const {
    auto property = VNKRuntime::propertyOfClassWithName(class_, key);
    if (!property) return Value();
    return const_cast<VNKSurrogateObject*>(this)->perform(property->getter());
}

void VNKSurrogateObject::setValueForKey(const Value& value, const std::string& key) {
    auto property = VNKRuntime::propertyOfClassWithName(class_, key);
    if (property && !property->isReadonly()) perform(property->setter(), {value});
}

// ---- graph

VNKSurrogateProtocolGraph::VNKSurrogateProtocolGraph(std::vector<VNKProtocol> protocols, VNKProtocol rootProtocol)
    : protocols_(std::move(protocols)), rootProtocol_(rootProtocol) {
    std::vector<VNKProtocol> walking;
    if (rootProtocol_) addKeyPathsForPropertiesInProtocol(rootProtocol_, std::nullopt, walking);
}

bool VNKSurrogateProtocolGraph::contains(VNKProtocol protocol) const {
    return std::find(protocols_.begin(), protocols_.end(), protocol) != protocols_.end();
}

void VNKSurrogateProtocolGraph::addKeyPathsForPropertiesInProtocol(VNKProtocol protocol, const std::optional<std::string>& base,
                                                                   std::vector<VNKProtocol>& walking) {
    // A protocol typed, somewhere below, with one whose walk is still under way has no key path
    // of its own to give: walking it again would only lengthen the path for ever (and twice as
    // often for every further such property), and entering it would move that protocol's key path.
    auto isBeingWalked = [&walking](VNKProtocol candidate) {
        return std::find(walking.begin(), walking.end(), candidate) != walking.end();
    };
    walking.push_back(protocol);
    std::vector<std::pair<VNKProtocol, std::string>> children;
    VNKRuntime::eachPropertyOfProtocol(protocol, [&](VNKRuntimeProperty& property, bool*) {
        if (!property.conformsToProtocol(VNKSurrogateProtocol())) return;
        const auto& types = *property.objectProtocols();
        VNK_ASSERT(!property.objectClass(), "Subprotocol properties in a surrogate protocol graph must not declare a class.");
        if (types.size() != 1) {
            std::string names;
            for (auto* type : types) names += (names.empty() ? "" : ", ") + type->name;
            VNK_ASSERT(false,
                       "Subprotocol properties in a surrogate protocol graph must only conform to a single protocol (" + names + ").");
        }
        std::string keyPath = base ? *base + "." + property.name() : property.name();
        VNKProtocol sub = types.front();
        if (isBeingWalked(sub)) {
            VN_LOG_ERROR("Surrogate protocol graph: " + keyPath + " leads back to " + sub->name + "; it is not served as a protocol.");
            return;
        }
        VNK_ASSERT(contains(sub), "Property protocol not in available protocols.");
        VNKProtocol holder = protocolForKeyPath(keyPath);
        if (!holder || ClassRegistry::protocolConformsToProtocol(sub, holder)) protocolKeyPaths_.emplace_back(sub, keyPath);
        children.emplace_back(sub, keyPath);
    });
    for (auto& [sub, keyPath] : children) addKeyPathsForPropertiesInProtocol(sub, keyPath, walking);
    for (auto& refinedName : protocol->refined) {
        auto* refined = ClassRegistry::protocolNamed(refinedName);
        if (refined && isSurrogateProtocol(refined) && contains(refined) && !isBeingWalked(refined))
            addKeyPathsForPropertiesInProtocol(refined, base, walking);
    }
    walking.pop_back();
}

std::optional<std::string> VNKSurrogateProtocolGraph::keyPathForProtocol(VNKProtocol protocol) const {
    for (auto& [entry, keyPath] : protocolKeyPaths_) {
        if (entry == protocol) return keyPath;
    }
    return std::nullopt;
}

VNKProtocol VNKSurrogateProtocolGraph::protocolForKeyPath(const std::string& keyPath) const {
    for (auto& [entry, path] : protocolKeyPaths_) {
        if (path == keyPath) return entry;
    }
    return nullptr;
}

std::shared_ptr<VNKSurrogateObjectController> VNKSurrogateProtocolGraph::objectControllerForProtocol(VNKProtocol protocol) {
    VNK_PARAMETER_ASSERT_TEXT(contains(protocol), "[self.protocols containsObject:protocol]");
    return VNKSurrogateObjectController::initWithProtocolGraph(std::static_pointer_cast<VNKSurrogateProtocolGraph>(shared_from_this()),
                                                               protocol);
}

// ---- controller

std::shared_ptr<VNKSurrogateObjectController> VNKSurrogateObjectController::initWithProtocolGraph(
    std::shared_ptr<VNKSurrogateProtocolGraph> graph, VNKProtocol protocol) {
    return vn::make<VNKSurrogateObjectController>(std::move(graph), protocol);
}

void VNKSurrogateObjectController::init() { rootSurrogateObject_ = surrogateObjectForProtocol(rootProtocol_); }

std::string VNKSurrogateObjectController::keyPathForRelativeKeyPath(const std::string& keyPath) const {
    auto base = protocolGraph_ ? protocolGraph_->keyPathForProtocol(rootProtocol_) : std::nullopt;
    return base ? *base + "." + keyPath : keyPath;
}

std::string VNKSurrogateObjectController::keyPathForKeyInProtocol(const std::string& key, VNKProtocol protocol) const {
    auto base = protocolGraph_ ? protocolGraph_->keyPathForProtocol(protocol) : std::nullopt;
    return base ? *base + "." + key : key;
}

std::string VNKSurrogateObjectController::keyPathForKeyInSurrogate(const std::string& key, const VNKSurrogateObject& surrogate) const {
    return keyPathForKeyInProtocol(key, surrogate.implementedProtocol());
}

std::shared_ptr<VNKSurrogateObject> VNKSurrogateObjectController::surrogateObjectForProtocol(VNKProtocol protocol) {
    auto& surrogate = surrogateObjects_[protocol];
    if (!surrogate) {
        surrogate = VNKSurrogateObject::surrogateObjectWithProtocol(
            protocol, std::static_pointer_cast<VNKSurrogateObjectController>(shared_from_this()));
    }
    return surrogate;
}

Value VNKSurrogateObjectController::surrogateObjectObjectForPropertyWithKey(VNKSurrogateObject& surrogate, const std::string& key) {
    std::string keyPath = keyPathForKeyInSurrogate(key, surrogate);
    if (auto protocol = protocolGraph_ ? protocolGraph_->protocolForKeyPath(keyPath) : nullptr)
        return Value(surrogateObjectForProtocol(protocol));
    auto delegate = delegate_.lock();
    return delegate ? delegate->surrogateObjectControllerObjectForPropertyWithKeyPath(*this, keyPath) : Value();
}

void VNKSurrogateObjectController::surrogateObjectSetObjectForPropertyWithKey(VNKSurrogateObject& surrogate, const Value& object,
                                                                              const std::string& key) {
    std::string keyPath = keyPathForKeyInSurrogate(key, surrogate);
    VNK_ASSERT(!(protocolGraph_ && protocolGraph_->protocolForKeyPath(keyPath)), "Can't assign protocol-backed properties.");
    if (auto delegate = delegate_.lock()) delegate->surrogateObjectControllerSetObjectForPropertyWithKeyPath(*this, object, keyPath);
}
