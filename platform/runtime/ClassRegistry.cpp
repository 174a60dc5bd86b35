/*
 * Process-wide tables of protocols and classes sit behind one lock and answer lookup, conformance
 * and method queries. A class passes through two stages: allocation reserves its name and creates
 * it together with a metaclass, and publishing puts it on the list that name lookups check.
 * Adopted and refined protocols are stored as names and resolved through the registry at each
 * query, whereas superclasses are direct pointers. The lock covers the tables and the search of a
 * method list, not what a caller later does through a returned pointer.
 */
#include "platform/runtime/ClassRegistry.h"

#include "platform/base/Object.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace platform::runtime {
namespace {

// The runtime's own protocol: what every root object answers.
ProtocolInfo objectProtocol() {
    ProtocolInfo p;
    p.name = "NSObject";
    for (auto* name : {"isEqual:", "hash", "superclass", "class", "self", "performSelector:", "isProxy",
                       "isKindOfClass:", "isMemberOfClass:", "conformsToProtocol:", "respondsToSelector:", "description"}) {
        p.requiredInstanceMethods.push_back({name, "@@:"});
    }
    p.optionalInstanceMethods.push_back({"debugDescription", "@@:"});
    return p;
}

// Both stores are deques because appending to a deque leaves existing elements where they are; the
// maps, the class list and callers all keep pointers into them. The mutex is recursive since
// defineClass and exchangeImplementations call other locking methods while they hold it.
struct Tables {
    std::recursive_mutex m;
    std::deque<ProtocolInfo> protocols;
    std::unordered_map<std::string, ProtocolInfo*> protocolsByName;
    std::deque<ClassInfo> classStore;
    std::vector<ClassInfo*> classes;
    std::unordered_map<std::string, ClassInfo*> classesByName;  // allocated or registered

    // Works on the members directly: a call to a ClassRegistry method from here would re-enter the
    // static initialisation in tables().
    Tables() {
        protocols.push_back(objectProtocol());
        protocolsByName["NSObject"] = &protocols.back();
        ClassInfo* root = allocate("NSObject", nullptr);
        root->protocols = {"NSObject"};
        publish(root);
    }
    // Creates a class and its metaclass, and gives null for an empty name or one already taken,
    // even by a class not yet published. Metaclasses mirror the class chain: with B under A, B's
    // metaclass has A's metaclass as superclass, so a lookup started at a metaclass inherits too.
    // Only the class enters the name map; its metaclass is reached through it.
    ClassInfo* allocate(const std::string& name, ClassInfo* superclass) {
        if (name.empty() || classesByName.count(name)) return nullptr;
        ClassInfo& cls = classStore.emplace_back();
        cls.name = name;
        cls.superclass = superclass;
        if (superclass) {
            cls.isProxy = superclass->isProxy;
            cls.isRootObjectHierarchy = superclass->isRootObjectHierarchy;
        }
        ClassInfo& meta = classStore.emplace_back();
        meta.name = name;
        meta.isMeta = true;
        meta.instanceClass = &cls;
        meta.superclass = superclass ? superclass->metaclass : nullptr;
        cls.metaclass = &meta;
        classesByName[name] = &cls;
        return &cls;
    }
    // Publishing the same class again changes nothing, which keeps the list free of duplicates.
    void publish(ClassInfo* cls) {
        for (auto* known : classes) {
            if (known == cls) return;
        }
        classes.push_back(cls);
    }
};

Tables& tables() {
    // Allocated once and never destroyed, so handles stay usable even while static objects are
    // torn down at exit.
    static Tables* t = new Tables;
    return *t;
}

// Depth-first walk over the refined protocols. The depth limit ends cycles: if A refines B and B
// refines A, a search for C alternates between them until depth 65 and gives false. A refined name
// that is not registered resolves to null and simply does not match.
bool conforms(const ProtocolInfo* protocol, const ProtocolInfo* other, int depth) {
    if (!protocol || !other || depth > 64) return false;
    if (protocol == other) return true;
    for (auto& name : protocol->refined) {
        if (conforms(ClassRegistry::protocolNamed(name), other, depth + 1)) return true;
    }
    return false;
}

}  // namespace

const ProtocolInfo* ClassRegistry::registerProtocol(ProtocolInfo protocol) {
    auto& t = tables();
    std::lock_guard g(t.m);
    if (auto it = t.protocolsByName.find(protocol.name); it != t.protocolsByName.end()) return it->second;
    t.protocols.push_back(std::move(protocol));
    // The key is read from the stored entry because the parameter has already been moved from.
    t.protocolsByName[t.protocols.back().name] = &t.protocols.back();
    return &t.protocols.back();
}

const ProtocolInfo* ClassRegistry::protocolNamed(const std::string& name) {
    auto& t = tables();
    std::lock_guard g(t.m);
    auto it = t.protocolsByName.find(name);
    return it == t.protocolsByName.end() ? nullptr : it->second;
}

std::vector<const ProtocolInfo*> ClassRegistry::protocols() {
    auto& t = tables();
    std::lock_guard g(t.m);
    std::vector<const ProtocolInfo*> out;
    for (auto& p : t.protocols) out.push_back(&p);
    return out;
}

bool ClassRegistry::protocolConformsToProtocol(const ProtocolInfo* protocol, const ProtocolInfo* other) {
    return conforms(protocol, other, 0);
}

ClassInfo* ClassRegistry::allocateClass(const std::string& name, ClassInfo* superclass) {
    auto& t = tables();
    std::lock_guard g(t.m);
    return t.allocate(name, superclass);
}

void ClassRegistry::registerClass(ClassInfo* cls) {
    if (!cls || cls->isMeta) return;
    auto& t = tables();
    std::lock_guard g(t.m);
    t.publish(cls);
}

ClassInfo* ClassRegistry::defineClass(const std::string& name, const std::string& superclassName, std::vector<std::string> protocols,
                                      std::vector<Property> properties, std::vector<Method> methods) {
    auto& t = tables();
    std::lock_guard g(t.m);
    // An empty superclass name, or one not registered yet, makes a class without a superclass, so
    // ancestors have to be defined before their subclasses.
    ClassInfo* superclass = superclassName.empty() ? nullptr : classNamed(superclassName);
    ClassInfo* cls = t.allocate(name, superclass);
    // The name is taken; the existing class keeps its own protocols, properties and methods.
    if (!cls) return nullptr;
    cls->protocols = std::move(protocols);
    cls->properties = std::move(properties);
    cls->methods = std::move(methods);
    t.publish(cls);
    return cls;
}

ClassInfo* ClassRegistry::classNamed(const std::string& name) {
    auto& t = tables();
    std::lock_guard g(t.m);
    auto it = t.classesByName.find(name);
    if (it == t.classesByName.end()) return nullptr;
    for (auto* cls : t.classes) {
        if (cls == it->second) return cls;
    }
    return nullptr;  // allocated, not yet registered
}

std::vector<ClassInfo*> ClassRegistry::classes() {
    auto& t = tables();
    std::lock_guard g(t.m);
    return t.classes;
}

bool ClassRegistry::classAdoptsProtocol(const ClassInfo* cls, const ProtocolInfo* protocol) {
    if (!cls || !protocol) return false;
    // Matching is by registry entry, not by text, so an adopted name without a registered protocol
    // is passed over.
    for (auto& name : cls->protocols) {
        if (protocolConformsToProtocol(protocolNamed(name), protocol)) return true;
    }
    return false;
}

bool ClassRegistry::classConformsToProtocol(const ClassInfo* cls, const ProtocolInfo* protocol) {
    for (; cls; cls = cls->superclass) {
        if (classAdoptsProtocol(cls, protocol)) return true;
    }
    return false;
}

// A class counts as a subclass of itself; a null class is a subclass of nothing.
bool ClassRegistry::isSubclassOf(const ClassInfo* cls, const ClassInfo* ancestor) {
    for (; cls; cls = cls->superclass) {
        if (cls == ancestor) return true;
    }
    return false;
}

// The result points into the class's method vector, so adding methods to that class can invalidate
// it.
Method* ClassRegistry::ownMethod(ClassInfo* cls, const std::string& name) {
    if (!cls) return nullptr;
    auto& t = tables();
    std::lock_guard g(t.m);
    for (auto& method : cls->methods) {
        if (method.name == name) return &method;
    }
    return nullptr;
}

// The nearest class wins, so an override hides its ancestor's method. Passing a metaclass searches
// class methods instead.
Method* ClassRegistry::lookupMethod(ClassInfo* cls, const std::string& name) {
    for (; cls; cls = cls->superclass) {
        if (auto* method = ownMethod(cls, name)) return method;
    }
    return nullptr;
}

bool ClassRegistry::instancesRespondToSelector(const ClassInfo* cls, const std::string& name) {
    return lookupMethod(const_cast<ClassInfo*>(cls), name) != nullptr;
}

// Both methods must belong to the class itself; swapping an inherited one would alter the ancestor
// and its other subclasses. Only the implementations change places, names and type encodings stay,
// so a second identical call restores the first state. When both names are missing, the error
// reports the first.
bool ClassRegistry::exchangeImplementations(ClassInfo* cls, const std::string& first, const std::string& second, std::string* error) {
    auto& t = tables();
    std::lock_guard g(t.m);
    Method* a = ownMethod(cls, first);
    Method* b = ownMethod(cls, second);
    if (!a || !b) {
        if (error) *error = "Method " + (a ? second : first) + " not found for class " + (cls ? cls->name : std::string("(null)"));
        return false;
    }
    std::swap(a->implementation, b->implementation);
    return true;
}

bool respondsToSelector(const Object& object, const std::string& selector) {
    // An object whose class name is not registered gives a null class here, and therefore false.
    return ClassRegistry::instancesRespondToSelector(ClassRegistry::classNamed(object.className()), selector);
}

}  // namespace platform::runtime
