#pragma once
// The dependency-injection container that makes and wires every long-lived object of the kit and
// the app. Assemblies register definitions by key; a definition says how to create its instance
// (a closure over the container and the request's runtime arguments), which properties to inject
// after creation, and a scope that decides who shares the instance:
//
//   0 object graph  one instance per top-level request (keyed by key and arguments), then forgotten
//   1 prototype     a new instance for every request and every reference
//   2 singleton     made when the container loads (its first request), kept for the process
//   3 lazy          made at its first request (or when a singleton names it), then kept
//
// A property that refers to a definition still inside its own initializer is set as soon as that
// initializer returns, so two objects may name each other through a property; a cycle made only
// of initializers is refused. Programming errors (an unknown key, an initializer cycle, a
// singleton asked with arguments, an option value that matches no case, an ambiguous type) log
// the assertion and yield null: a wrong definition must not take the app down with it.
//
// Every request, loading included, runs under one recursive lock: a request from an initializer
// proceeds, a request from another thread waits.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace platform::di {

enum class Scope : int { ObjectGraph = 0, Prototype = 1, Singleton = 2, LazySingleton = 3 };

using Arguments = std::vector<foundation::Value>;

// A made object, whatever its class; asked for as any class it is.
class Instance {
public:
    Instance() = default;
    template <class T>
    static Instance of(std::shared_ptr<T> object) {
        Instance made;
        if (!object) return made;
        made.pointer_ = object;
        made.type_ = &typeid(T);
        made.thrower_ = [](void* p) { throw static_cast<T*>(p); };
        if constexpr (std::is_base_of_v<runtime::Object, T>) made.object_ = object;
        return made;
    }

    explicit operator bool() const { return pointer_ != nullptr; }
    const void* address() const { return pointer_.get(); }
    bool operator==(const Instance& other) const { return pointer_ == other.pointer_; }

    // The object as U when it is one, else null.
    template <class U>
    std::shared_ptr<U> as() const {
        if (!pointer_) return nullptr;
        if (*type_ == typeid(U)) return std::static_pointer_cast<U>(pointer_);
        if constexpr (std::is_polymorphic_v<U>) {
            if (object_) return std::dynamic_pointer_cast<U>(object_);
        }
        // A class outside the object hierarchy: the language's own conversion of a thrown pointer
        // finds the base, wherever it sits.
        try {
            thrower_(pointer_.get());
        } catch (U* converted) {
            return std::shared_ptr<U>(pointer_, converted);
        } catch (...) {
        }
        return nullptr;
    }

private:
    std::shared_ptr<void> pointer_;
    const std::type_info* type_ = nullptr;
    std::shared_ptr<runtime::Object> object_;
    void (*thrower_)(void*) = nullptr;
};

class Container;
using CreateFunction = std::function<Instance(Container&, const Arguments&)>;

// A property set after creation: either the instance of another definition (which may still be
// inside its own initializer) or a value the closure computes.
struct PropertyInjection {
    std::string name;
    std::string referenceKey;  // empty: `apply` sets the value
    std::function<Arguments(const Arguments&)> referenceArguments;
    std::function<void(const Instance& target, const Instance& value)> set;
    std::function<void(Container&, const Instance& target, const Arguments&)> apply;
};

struct Definition {
    std::string key;
    std::string className;
    const std::type_info* type = nullptr;
    std::optional<Scope> scope;  // unset: the parent's, or object graph
    std::string parent;          // the definition whose class, creation and properties this one takes
    CreateFunction create;
    std::vector<PropertyInjection> properties;

    // An option picks another definition by the runtime argument at `optionArgument`; the chosen
    // definition gets the other arguments.
    bool isOption = false;
    size_t optionArgument = 0;
    std::vector<std::pair<foundation::Value, std::string>> cases;
    // Cases by the exact class of the argument object (a subclass does not match its base's
    // case); the chosen definition gets every argument, the matched one included. An argument
    // that matches no case, nil included, goes to `unmatched` when there is one.
    std::vector<std::pair<std::string, std::string>> classCases;
    std::function<void(const foundation::Value&)> unmatched;
};

template <class T>
class DefinitionBuilder {
public:
    explicit DefinitionBuilder(Definition& definition) : definition_(definition) {}

    DefinitionBuilder& scope(Scope scope) {
        definition_.scope = scope;
        return *this;
    }
    // The closures below are kept as given, not first wrapped in a std::function of their own:
    // that made two closures per definition, and the kit's and app's hundreds of definitions
    // paid for the second one in compile time.
    // Creation from the container (for collaborators) alone.
    template <class F>
    DefinitionBuilder& initializer(F create) {
        definition_.create = [create = std::move(create)](Container& c, const Arguments&) {
            std::shared_ptr<T> made = create(c);
            return Instance::of<T>(std::move(made));
        };
        return *this;
    }
    // Creation that reads the request's runtime arguments.
    template <class F>
    DefinitionBuilder& initializerWithArguments(F create) {
        definition_.create = [create = std::move(create)](Container& c, const Arguments& a) {
            std::shared_ptr<T> made = create(c, a);
            return Instance::of<T>(std::move(made));
        };
        return *this;
    }
    DefinitionBuilder& parent(std::string key) {
        definition_.parent = std::move(key);
        return *this;
    }
    // The property takes the instance of another definition (with the arguments computed from this
    // definition's own).
    template <class V>
    DefinitionBuilder& injectProperty(std::string name, std::string referenceKey, std::function<void(T&, std::shared_ptr<V>)> setter,
                                      std::function<Arguments(const Arguments&)> referenceArguments = {}) {
        PropertyInjection p;
        p.name = std::move(name);
        p.referenceKey = std::move(referenceKey);
        p.referenceArguments = std::move(referenceArguments);
        p.set = [setter = std::move(setter)](const Instance& target, const Instance& value) {
            if (auto t = target.as<T>()) setter(*t, value.as<V>());
        };
        definition_.properties.push_back(std::move(p));
        return *this;
    }
    // The property takes a value the closure computes (a fixed value, a platform object).
    template <class F>
    DefinitionBuilder& setProperty(std::string name, F setter) {
        PropertyInjection p;
        p.name = std::move(name);
        p.apply = [setter = std::move(setter)](Container& c, const Instance& target, const Arguments&) {
            if (auto t = target.as<T>()) setter(*t, c);
        };
        definition_.properties.push_back(std::move(p));
        return *this;
    }

private:
    Definition& definition_;
};

// What an assembly declares its definitions into, in registration order.
class Registry {
public:
    template <class T>
    DefinitionBuilder<T> define(std::string key, std::string className = {}) {
        Definition& d = add(std::move(key));
        d.type = &typeid(T);
        d.className = className.empty() ? classNameOf<T>() : std::move(className);
        return DefinitionBuilder<T>(d);
    }
    // An option on the runtime argument at `argument`: each case names the definition to use.
    void defineOption(std::string key, size_t argument, std::vector<std::pair<foundation::Value, std::string>> cases);
    // An option on the exact class of the object at `argument`: each case is a class name and the
    // definition to use. `unmatched` (when given) stands in for the container's own assertion.
    void defineClassOption(std::string key, size_t argument, std::vector<std::pair<std::string, std::string>> cases,
                           std::function<void(const foundation::Value&)> unmatched = nullptr);

    const std::deque<Definition>& definitions() const { return definitions_; }
    std::deque<Definition>& definitions() { return definitions_; }

private:
    template <class T>
    static std::string classNameOf() {
        if constexpr (requires { T::staticClassName(); }) {
            return T::staticClassName();
        } else {
            return typeid(T).name();
        }
    }
    Definition& add(std::string key);

    std::deque<Definition> definitions_;
};

// A group of definitions. Definitions of other assemblies are named by key: the container answers
// any key of any assembly.
class Assembly {
public:
    virtual ~Assembly() = default;
    virtual std::string assemblyName() const = 0;
    virtual void registerDefinitions(Registry& registry) = 0;

    // The container the assembly was composed into (null before).
    std::shared_ptr<Container> container() const { return container_.lock(); }

private:
    friend class Container;
    std::weak_ptr<Container> container_;
};

class Container : public std::enable_shared_from_this<Container> {
public:
    // Registers the assemblies' definitions in composition order; nothing is created yet. A key
    // defined twice keeps its first definition (with the assertion).
    static std::shared_ptr<Container> create(std::vector<std::shared_ptr<Assembly>> assemblies);
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The instance of the definition with that key; loads the container first if no request has.
    Instance instance(const std::string& key, const Arguments& arguments = {});
    template <class T>
    std::shared_ptr<T> get(const std::string& key, const Arguments& arguments = {}) {
        return instance(key, arguments).as<T>();
    }
    // The instance of the single definition whose class is T; null (with the assertion) when
    // none or several are.
    template <class T>
    std::shared_ptr<T> getByType() {
        auto key = keyForType(typeid(T), typeid(T).name());
        return key ? get<T>(*key) : nullptr;
    }

    const std::vector<std::shared_ptr<Assembly>>& assemblies() const { return assemblies_; }
    // The first assembly that is an A (a class or an interface it adopts).
    template <class A>
    std::shared_ptr<A> assembly() const {
        for (const auto& a : assemblies_) {
            if (auto found = std::dynamic_pointer_cast<A>(a)) return found;
        }
        return nullptr;
    }
    bool hasDefinition(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::optional<Scope> scopeOf(const std::string& key) const;
    bool isLoaded() const;
    bool isLoading() const;

    // Replaces how a key is created (tests put fakes under the kit's keys this way).
    void override(const std::string& key, CreateFunction create);

private:
    struct Frame;
    struct Effective;
    enum class Context { Request, Initializer, Property };
    struct Resolution {
        Instance instance;
        Frame* pending = nullptr;  // the referenced definition is still inside its initializer
    };

    Container() = default;
    void load();
    Resolution resolve(const std::string& key, const Arguments& arguments, Context context);
    std::optional<Effective> effectiveDefinition(const std::string& key);
    std::optional<std::string> keyForType(const std::type_info& type, const char* typeName);
    const Definition* find(const std::string& key) const;

    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<Assembly>> assemblies_;
    Registry registry_;
    std::map<std::string, Definition*> byKey_;
    std::map<std::string, Instance> singletons_;
    std::map<std::string, Instance> objectGraph_;
    std::vector<std::unique_ptr<Frame>> stack_;
    bool loaded_ = false;
    bool loading_ = false;
};

// The text that keys an object-graph instance by its arguments: objects by identity, values by text.
std::string argumentsKey(const Arguments& arguments);

}  // namespace platform::di
