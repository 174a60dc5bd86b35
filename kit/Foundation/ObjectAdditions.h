#pragma once
// Idioms every kit object uses: the checked cast, the null-marker filter, lazily made associated
// values, the usage set that keeps helper objects alive, copies made by editing a copy, and
// abstract methods.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/runtime/Idioms.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The object as T (a class or a protocol) when it is one, else null; null stays null.
template <class T, class U>
std::shared_ptr<T> vnk_as(const std::shared_ptr<U>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// Nil in place of the null marker; every other value unchanged.
inline platform::foundation::Value vnk_nonNull(const platform::foundation::Value& value) {
    return value.isNull() ? platform::foundation::Value() : value;
}

// The value associated with the receiver under `key`; when there is none, the provider's result,
// which is kept (a provider answering null is asked again next time). Safe to call from any thread.
template <class T>
std::shared_ptr<T> vnk_associatedValueForKeyWithDefaultValueProvider(platform::runtime::Object& receiver, const void* key,
                                                                     const std::function<std::shared_ptr<T>()>& provider) {
    return receiver.associatedValueOr<T>(key, provider);
}

// Objects kept alive by their user until it ends the use or goes away.
class VNKUsageSet {
public:
    void add(std::shared_ptr<void> object);
    void remove(const void* object);
    bool contains(const void* object) const;
    size_t count() const;

private:
    mutable std::mutex m_;
    std::vector<std::shared_ptr<void>> objects_;
};

std::shared_ptr<VNKUsageSet> vnk_usage(platform::runtime::Object& receiver);
void vnk_beginUsage(platform::runtime::Object& receiver, std::shared_ptr<void> obj);
void vnk_endUsage(platform::runtime::Object& receiver, const std::shared_ptr<void>& obj);

// A copy of the receiver with the mutation's edits; the receiver itself is not changed.
template <class T, class F>
T vnk_copyWithMutation(const T& receiver, F&& mutation) {
    T copy = receiver;
    mutation(copy);
    return copy;
}

// Abstract methods call this with their own name; it throws std::invalid_argument with
// "[<class> <selector>] should be overridden by subclass" ("(null)" without a selector).
[[noreturn]] void vnk_subclassResponsibility(const platform::runtime::Object& receiver, const char* selector);
