/*
 * Builds objects from keyed definitions and wires them together. create gathers the assemblies'
 * definitions into one registry with an index by key; the first call of instance then loads the
 * singletons, and resolve does the making, calling itself for references. stack_ holds a frame for
 * each definition now being made, which is how cycles are found and late properties wait. Finished
 * instances go into singletons_ or objectGraph_, and the latter is emptied when the last frame
 * leaves the stack. The private helpers take no lock themselves and count on their public callers
 * holding mutex_.
 */
#include "platform/di/Container.h"

#include "platform/runtime/Assert.h"

#include <cstdio>

namespace platform::di {

namespace {

// Deeper than any chain of real definitions; a runaway recursion through closures stops here.
constexpr size_t kMaximumDepth = 256;
// Ends the climb when parents name each other in a loop. A chain may hold a definition and 32
// ancestors; needing one more is refused.
constexpr int kMaximumParentChain = 32;

std::string objectIdentity(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

}  // namespace

// Each argument adds a part that begins with '|'. An object at address 0x10 gives "|@0x10", and a
// value with type code 2 and text 5 gives "|2:5". The type code keeps values of different types
// apart when their texts agree.
std::string argumentsKey(const Arguments& arguments) {
    std::string key;
    for (const auto& argument : arguments) {
        key += '|';
        if (argument.isObject()) {
            key += "@" + objectIdentity(argument.object().get());
        } else {
            key += std::to_string(int(argument.type())) + ":" + argument.description();
        }
    }
    return key;
}

// An option has no creation closure of its own: resolve passes the request on to the chosen
// definition, whose scope then decides about sharing.
void Registry::defineOption(std::string key, size_t argument, std::vector<std::pair<foundation::Value, std::string>> cases) {
    Definition& d = add(std::move(key));
    d.isOption = true;
    d.optionArgument = argument;
    d.cases = std::move(cases);
    d.scope = Scope::ObjectGraph;
}

// Fills classCases, which resolve tries before the value cases and only for an argument that holds
// an object.
void Registry::defineClassOption(std::string key, size_t argument, std::vector<std::pair<std::string, std::string>> cases,
                                 std::function<void(const foundation::Value&)> unmatched) {
    Definition& d = add(std::move(key));
    d.isOption = true;
    d.optionArgument = argument;
    d.classCases = std::move(cases);
    d.unmatched = std::move(unmatched);
    d.scope = Scope::ObjectGraph;
}

// The reference stays good while more definitions are added, because a deque does not move its
// elements when it grows at the end. Builders depend on this.
Definition& Registry::add(std::string key) {
    definitions_.emplace_back();
    definitions_.back().key = std::move(key);
    return definitions_.back();
}

// One definition in the making. stack_ owns frames through pointers, so a Frame* kept in a
// Resolution survives growth of the vector.
struct Container::Frame {
    std::string key;
    std::string poolKey;
    Instance instance;
    // True once the initializer has returned. From then on the instance may be handed out, even
    // though its properties may not all be set.
    bool initialized = false;
    // Part of a refused initializer cycle: whatever the initializer returns is dropped.
    bool refused = false;
    // Properties of objects made while this one was inside its initializer, waiting for it.
    std::vector<std::function<void(const Instance&)>> waiting;
};

// A definition merged with its ancestors. The property pointers lead into the registry's
// definitions, so this is built afresh for each use and not stored.
struct Container::Effective {
    const Definition* definition = nullptr;
    Scope scope = Scope::ObjectGraph;
    CreateFunction create;
    std::vector<const PropertyInjection*> properties;
};

std::shared_ptr<Container> Container::create(std::vector<std::shared_ptr<Assembly>> assemblies) {
    std::shared_ptr<Container> container(new Container());
    container->assemblies_ = std::move(assemblies);
    for (const auto& assembly : container->assemblies_) {
        if (!assembly) continue;
        // Set before registration, so the assembly can already reach its container there. The link
        // is weak because the container owns its assemblies.
        assembly->container_ = container;
        Registry local;
        assembly->registerDefinitions(local);
        for (auto& definition : local.definitions()) {
            // The index grows inside this loop, so a key repeated within one assembly is caught as
            // well as one repeated across assemblies.
            if (container->byKey_.count(definition.key)) {
                runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                          "Definition '" + definition.key + "' of " + assembly->assemblyName() + " is defined twice");
                continue;
            }
            container->registry_.definitions().push_back(std::move(definition));
            Definition& stored = container->registry_.definitions().back();
            container->byKey_[stored.key] = &stored;
        }
    }
    return container;
}

const Definition* Container::find(const std::string& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
}

bool Container::hasDefinition(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return find(key) != nullptr;
}

std::vector<std::string> Container::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& d : registry_.definitions()) keys.push_back(d.key);
    return keys;
}

std::optional<Scope> Container::scopeOf(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // The cast is needed because effectiveDefinition is not const, though it only reads the
    // definitions.
    auto effective = const_cast<Container*>(this)->effectiveDefinition(key);
    if (!effective) return std::nullopt;
    return effective->scope;
}

bool Container::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

bool Container::isLoading() const {
    std::lock_guard lock(mutex_);
    return loading_;
}

void Container::override(const std::string& key, CreateFunction create) {
    std::lock_guard lock(mutex_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "No definition for key '" + key + "' to override");
        return;
    }
    it->second->create = std::move(create);
    // Cutting the parent also drops its properties and scope; the definition's own stay. A scope
    // that came from the parent thus falls back to object graph. An instance already in
    // singletons_ is still answered, so override before the key is first made.
    it->second->parent.clear();
}

std::optional<Container::Effective> Container::effectiveDefinition(const std::string& key) {
    const Definition* own = find(key);
    if (!own) return std::nullopt;
    // The chain from this definition up to its root parent.
    std::vector<const Definition*> chain{own};
    while (!chain.back()->parent.empty()) {
        const Definition* parent = find(chain.back()->parent);
        if (!parent || int(chain.size()) > kMaximumParentChain) {
            runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                      "Definition '" + key + "' has no usable parent '" + chain.back()->parent + "'");
            return std::nullopt;
        }
        chain.push_back(parent);
    }
    Effective effective;
    effective.definition = own;
    std::optional<Scope> scope;
    // Goes from the root down, so the nearest definition that gives a creation or scope wins.
    // Properties add up instead: the ancestors' are set first, and a child that sets the same one
    // has the last word.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->create) effective.create = (*it)->create;
        if ((*it)->scope) scope = (*it)->scope;
        for (const auto& p : (*it)->properties) effective.properties.push_back(&p);
    }
    effective.scope = scope.value_or(Scope::ObjectGraph);
    return effective;
}

std::optional<std::string> Container::keyForType(const std::type_info& type, const char* typeName) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    size_t count = 0;
    for (const auto& d : registry_.definitions()) {
        // Compares the exact class named at define, so a definition of a subclass does not count.
        // Options carry no type and are passed over.
        if (d.type && *d.type == type) {
            ++count;
            if (!found) found = d.key;
        }
    }
    if (count == 1) return found;
    runtime::assertionFailure(__func__, __FILE__, __LINE__,
                              std::string(count ? "Several definitions" : "No definition") + " of class " + typeName);
    return std::nullopt;
}

Instance Container::instance(const std::string& key, const Arguments& arguments) {
    std::lock_guard lock(mutex_);
    // The loading_ test lets initializers of singletons request other keys during load without
    // starting it again.
    if (!loaded_ && !loading_) load();
    // Other threads wait at the lock, so a stack that is not empty means a closure run by resolve
    // is asking. An unfinished frame met on this path is a cycle.
    Context context = stack_.empty() ? Context::Request : Context::Initializer;
    return resolve(key, arguments, context).instance;
}

void Container::load() {
    loading_ = true;
    // Post-processors would be prepared here; the system has none.
    std::vector<std::string> singletonKeys;
    for (const auto& d : registry_.definitions()) {
        auto effective = effectiveDefinition(d.key);
        if (effective && effective->scope == Scope::Singleton && !d.isOption) singletonKeys.push_back(d.key);
    }
    try {
        // The stack is empty between these calls, so two singletons do not share object-graph
        // instances. One that yields null is not pooled and is tried again when next requested.
        for (const auto& key : singletonKeys) resolve(key, {}, Context::Request);
    } catch (...) {
        // loaded_ stays false, so the next request loads again; singletons finished before the
        // throw are found in the pool.
        loading_ = false;
        throw;
    }
    loading_ = false;
    loaded_ = true;
}

// Follows options to a real definition, then looks in the scope's pool, then among the frames in
// progress, and only then creates. The order matters: creating before looking at the frames would
// recurse without end on a cycle.
Container::Resolution Container::resolve(const std::string& key, const Arguments& arguments, Context context) {
    const Definition* definition = find(key);
    if (!definition) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "No definition for key '" + key + "'");
        return {};
    }
    if (definition->isOption) {
        if (definition->optionArgument >= arguments.size()) {
            if (definition->unmatched) {
                definition->unmatched(foundation::Value());
                return {};
            }
            runtime::assertionFailure(__func__, __FILE__, __LINE__, "Option '" + key + "' was asked without its argument");
            return {};
        }
        const auto& value = arguments[definition->optionArgument];
        if (auto object = value.object()) {
            const std::string className = object->className();
            for (const auto& [name, target] : definition->classCases) {
                if (name == className) return resolve(target, arguments, context);
            }
        }
        for (const auto& [match, target] : definition->cases) {
            if (!(match == value)) continue;
            // The matched value is taken out: with optionArgument 1, arguments (a, b, c) reach the
            // target as (a, c).
            Arguments rest;
            for (size_t i = 0; i < arguments.size(); ++i) {
                if (i != definition->optionArgument) rest.push_back(arguments[i]);
            }
            return resolve(target, rest, context);
        }
        if (definition->unmatched) {
            definition->unmatched(value);
            return {};
        }
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "No case of option '" + key + "' matches " + value.description());
        return {};
    }

    auto effective = effectiveDefinition(key);
    if (!effective) return {};
    if (!effective->create) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "Definition '" + key + "' says nothing of how to create it");
        return {};
    }
    // A singleton is made at load without arguments and kept under its bare key. A lazy singleton
    // may take arguments and then has one instance for each distinct set.
    if (effective->scope == Scope::Singleton && !arguments.empty()) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "Singleton definition '" + key + "' takes no runtime arguments");
        return {};
    }
    const std::string poolKey = arguments.empty() ? key : key + argumentsKey(arguments);

    // Stays null for a prototype, which is never pooled but still gets a frame, so its cycles are
    // noticed too.
    std::map<std::string, Instance>* pool = nullptr;
    if (effective->scope == Scope::Singleton || effective->scope == Scope::LazySingleton) pool = &singletons_;
    if (effective->scope == Scope::ObjectGraph) pool = &objectGraph_;
    if (pool) {
        auto it = pool->find(poolKey);
        if (it != pool->end()) return {it->second};
    }

    for (size_t i = 0; i < stack_.size(); ++i) {
        Frame& frame = *stack_[i];
        if (frame.poolKey != poolKey) continue;
        // Instances are pooled only after their properties are set, so a reference back to an
        // object still being wired is answered here. A prototype that leads back to itself through
        // a property also gets the same object.
        if (frame.initialized) return {frame.instance};
        // Say A's initializer makes B, and B has a property naming A. A's frame is returned as
        // pending, and B's setter waits in it until A exists. A's frame lies deeper in the stack,
        // so it outlives B's.
        if (context == Context::Property) return {Instance(), &frame};
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "Definition '" + key + "' depends on itself through its initializers");
        // Every definition inside the cycle is refused, not only the innermost reference.
        for (size_t j = i; j < stack_.size(); ++j) stack_[j]->refused = true;
        return {};
    }
    // The loop above matches by poolKey, so a definition that asks for itself with new arguments
    // each time slips past it and is stopped here.
    if (stack_.size() >= kMaximumDepth) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "Definition '" + key + "' is nested too deeply");
        return {};
    }

    stack_.push_back(std::make_unique<Frame>());
    Frame* frame = stack_.back().get();
    frame->key = key;
    frame->poolKey = poolKey;
    // Leaving the outermost frame ends the top-level request, and its shared instances are
    // forgotten with it.
    auto popFrame = [this, frame] {
        if (!stack_.empty() && stack_.back().get() == frame) stack_.pop_back();
        if (stack_.empty()) objectGraph_.clear();
    };

    // An initializer or setter that throws: the caller hears of it, but the container must not
    // stay inside a request that has ended (its object-graph pool would never empty again).
    struct PopOnThrow {
        // Runs only while set: both ordinary exits clear it and call popFrame themselves, so it
        // acts just when an exception passes through.
        std::function<void()> pop;
        ~PopOnThrow() {
            if (pop) pop();
        }
    } popOnThrow{popFrame};

    Instance made = effective->create(*this, arguments);
    // If A and B need each other in their initializers, B may still return an object built with a
    // null A. The refused mark drops both objects, along with any setters waiting in their frames.
    if (!made || frame->refused) {
        popOnThrow.pop = nullptr;
        // Nothing is pooled: the next request runs the initializer again.
        popFrame();
        return {};
    }
    frame->instance = made;
    frame->initialized = true;
    auto waiting = std::move(frame->waiting);
    // These run before this object's own properties are injected, so a waiting setter may see it
    // without them.
    for (auto& set : waiting) set(made);

    for (const PropertyInjection* property : effective->properties) {
        if (property->referenceKey.empty()) {
            if (property->apply) property->apply(*this, made, arguments);
            continue;
        }
        Arguments referenceArguments = property->referenceArguments ? property->referenceArguments(arguments) : Arguments{};
        Resolution value = resolve(property->referenceKey, referenceArguments, Context::Property);
        if (value.pending) {
            // The closure holds its own copy of the setter and of the target instance, so the
            // target stays alive until the awaited initializer returns.
            value.pending->waiting.push_back([set = property->set, made](const Instance& later) { set(made, later); });
            continue;
        }
        // A reference that could not be resolved still reaches the setter, as an empty instance.
        property->set(made, value.instance);
    }

    // Pooling comes last, so if a setter throws, later requests do not find a half-wired object in
    // the pool.
    if (pool) (*pool)[poolKey] = made;
    popOnThrow.pop = nullptr;
    popFrame();
    return {made};
}

}  // namespace platform::di
