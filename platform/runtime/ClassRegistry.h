#pragma once
// The object runtime's tables: classes and protocols registered by name, with their adopted and
// refined protocols, declared properties (runtime attribute strings such as
// T@"<VNKSerialScheduler>",&,N,V_scheduler) and methods by name (type encoding plus an optional
// implementation). Nothing is discovered from machine code: a class or protocol is known once
// registered. Classes and protocols live for the whole process; handles stay valid.

#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::runtime {

class Object;

struct MethodDescription {
    std::string name;   // the selector's text, "setObject:forKey:"
    std::string types;  // "v@:@@"
};

using MethodImplementation = std::function<foundation::Value(Object* self, const foundation::Array& arguments)>;

struct Method {
    std::string name;
    std::string types;
    MethodImplementation implementation;
};

struct Property {
    std::string name;
    std::string attributes;
};

struct ProtocolInfo {
    std::string name;
    std::vector<std::string> refined;  // protocols it incorporates, in declaration order
    std::vector<MethodDescription> requiredInstanceMethods;
    std::vector<MethodDescription> optionalInstanceMethods;
    std::vector<MethodDescription> requiredClassMethods;
    std::vector<MethodDescription> optionalClassMethods;
    std::vector<Property> properties;
};

struct ClassInfo {
    std::string name;
    ClassInfo* superclass = nullptr;
    ClassInfo* metaclass = nullptr;      // holds the class methods; null on a metaclass
    ClassInfo* instanceClass = nullptr;  // on a metaclass: its class
    bool isMeta = false;
    bool isProxy = false;
    bool isRootObjectHierarchy = true;   // instances answer methodSignatureForSelector:
    std::vector<std::string> protocols;  // adopted by the class itself
    std::vector<Property> properties;    // declared by the class itself
    std::vector<Method> methods;         // implemented by the class itself
    std::vector<std::string> ivars;
};

class ClassRegistry {
public:
    // Protocols. Registering a name again replaces nothing and answers the existing one.
    static const ProtocolInfo* registerProtocol(ProtocolInfo protocol);
    static const ProtocolInfo* protocolNamed(const std::string& name);
    static std::vector<const ProtocolInfo*> protocols();  // in registration order
    // True when protocol is other or incorporates it, directly or through others.
    static bool protocolConformsToProtocol(const ProtocolInfo* protocol, const ProtocolInfo* other);

    // Classes. allocateClass makes an unregistered class (null when the name is taken); the
    // configuration may add methods, properties and ivars before registerClass publishes it.
    static ClassInfo* allocateClass(const std::string& name, ClassInfo* superclass);
    static void registerClass(ClassInfo* cls);
    // allocate + register in one step, for classes declared in code.
    static ClassInfo* defineClass(const std::string& name, const std::string& superclassName, std::vector<std::string> protocols = {},
                                  std::vector<Property> properties = {}, std::vector<Method> methods = {});
    static ClassInfo* classNamed(const std::string& name);
    static std::vector<ClassInfo*> classes();  // registered, in registration order
    // The class adopts the protocol itself (directly or through a protocol it adopts), not by inheritance.
    static bool classAdoptsProtocol(const ClassInfo* cls, const ProtocolInfo* protocol);
    static bool classConformsToProtocol(const ClassInfo* cls, const ProtocolInfo* protocol);  // superclasses too
    static bool isSubclassOf(const ClassInfo* cls, const ClassInfo* ancestor);

    // Method lookup up the superclass chain.
    static Method* lookupMethod(ClassInfo* cls, const std::string& name);
    static Method* ownMethod(ClassInfo* cls, const std::string& name);
    static bool instancesRespondToSelector(const ClassInfo* cls, const std::string& name);
    // False when the implementations cannot be exchanged (a name the class does not implement itself).
    static bool exchangeImplementations(ClassInfo* cls, const std::string& first, const std::string& second, std::string* error = nullptr);
};

// The object answers the selector: its registered class (or an ancestor) implements it.
bool respondsToSelector(const Object& object, const std::string& selector);

}  // namespace platform::runtime
