#pragma once
// Objects that stand in for others:
// - VNKMessageFilteringProxy passes every message to its object except those a filter swallows;
// - VNKWeakProxy holds its object weakly and passes messages on while it lives;
// - VNKOptionalWrapper holds its object weakly and passes on only what the object answers, so
//   an optional delegate call needs no check first (every object hands one out: vnk_optional).
// A message that cannot be delivered answers the result type's zero value.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

// A filter gets the message's arguments and answers true to swallow it.
using VNKMessageFilter = std::function<bool(const platform::foundation::Array& arguments)>;

class VNKMessageFilteringProxy {
public:
    explicit VNKMessageFilteringProxy(std::shared_ptr<platform::runtime::Object> object) : proxiedObject_(std::move(object)) {}

    const std::shared_ptr<platform::runtime::Object>& proxiedObject() const { return proxiedObject_; }
    const std::map<std::string, VNKMessageFilter>& messageFilters() const { return messageFilters_; }
    // Records (or replaces, with an assertion) the filter of the selector.
    void filterMessagesWithSelectorUsingBlock(const std::string& selector, VNKMessageFilter filter);

    // Delivers the message (`invoke` calls the proxied object) unless its filter swallows it;
    // a swallowed message answers nil.
    platform::foundation::Value forwardInvocation(const std::string& selector, const platform::foundation::Array& arguments,
                                                  const std::function<platform::foundation::Value()>& invoke) const;

private:
    std::shared_ptr<platform::runtime::Object> proxiedObject_;
    std::map<std::string, VNKMessageFilter> messageFilters_;
};

// A dictionary seen through a filter that swallows stores of nil; every other change passes.
class VNKNilIgnoringDictionary {
public:
    explicit VNKNilIgnoringDictionary(platform::foundation::Dictionary& dictionary) : dictionary_(dictionary) {}
    void setObjectForKey(const platform::foundation::Value& value, const std::string& key);
    // Subscript assignment is not filtered: nil removes the key.
    void setObjectForKeyedSubscript(const platform::foundation::Value& value, const std::string& key) {
        dictionary_.setObjectForKey(value, key);
    }
    void removeObjectForKey(const std::string& key) { dictionary_.removeObjectForKey(key); }
    platform::foundation::Dictionary& dictionary() { return dictionary_; }

private:
    platform::foundation::Dictionary& dictionary_;
};

// Calls the block once, at once, with the dictionary behind the nil filter.
void vnk_ignoringNilValues(platform::foundation::Dictionary& dictionary, const std::function<void(VNKNilIgnoringDictionary&)>& block);

namespace vnk_detail {
template <class R>
R zeroResult() {
    if constexpr (std::is_void_v<R>)
        return;
    else
        return R{};
}
}  // namespace vnk_detail

// What the weak proxy and the optional wrapper share: the object held weakly and the
// identity-first answers.
class VNKWeakWrapperBase : public platform::runtime::Object {
public:
    std::shared_ptr<platform::runtime::Object> wrappedObject() const { return wrappedObject_.lock(); }
    void setWrappedObject(const std::shared_ptr<platform::runtime::Object>& object) { wrappedObject_ = object; }

    // "<Class:0x...>(wrapped object's description)"
    std::string description() const override;
    // Identity with the wrapper first, then the wrapped object's answer.
    bool isEqual(const platform::runtime::Object& other) const override;
    // The wrapped object's classes, then the wrapper's own.
    bool isKindOfClassNamed(std::string_view name) const override;
    // The wrapper's own class answers first, then the wrapped object.
    bool respondsToSelector(const std::string& selector) const;

    // Calls the member on the object while it lives and is a T; else the zero result.
    template <class T, class R, class... P, class... A>
    R send(R (T::*method)(P...), A&&... args) const {
        if (auto target = std::dynamic_pointer_cast<T>(wrappedObject())) return ((*target).*method)(std::forward<A>(args)...);
        return vnk_detail::zeroResult<R>();
    }
    template <class T, class R, class... P, class... A>
    R send(R (T::*method)(P...) const, A&&... args) const {
        if (auto target = std::dynamic_pointer_cast<T>(wrappedObject())) return ((*target).*method)(std::forward<A>(args)...);
        return vnk_detail::zeroResult<R>();
    }

protected:
    explicit VNKWeakWrapperBase(const std::shared_ptr<platform::runtime::Object>& object) : wrappedObject_(object) {}
    virtual bool ownKindOfClassNamed(std::string_view name) const = 0;

private:
    std::weak_ptr<platform::runtime::Object> wrappedObject_;
};

class VNKWeakProxy : public VNKWeakWrapperBase {
public:
    static const char* staticClassName() { return "VNKWeakProxy"; }
    const char* className() const override { return "VNKWeakProxy"; }
    // A null object is allowed.
    static std::shared_ptr<VNKWeakProxy> initWithObject(const std::shared_ptr<platform::runtime::Object>& object) {
        return std::make_shared<VNKWeakProxy>(object);
    }
    explicit VNKWeakProxy(const std::shared_ptr<platform::runtime::Object>& object) : VNKWeakWrapperBase(object) {}

protected:
    bool ownKindOfClassNamed(std::string_view name) const override { return name == "VNKWeakProxy" || Object::isKindOfClassNamed(name); }
};

class VNKOptionalWrapper : public VNKWeakWrapperBase {
public:
    static const char* staticClassName() { return "VNKOptionalWrapper"; }
    const char* className() const override { return "VNKOptionalWrapper"; }
    // No wrapper for a null object.
    static std::shared_ptr<VNKOptionalWrapper> initWithObject(const std::shared_ptr<platform::runtime::Object>& object);
    explicit VNKOptionalWrapper(const std::shared_ptr<platform::runtime::Object>& object);

    // The class of the object given at creation; it outlives the object.
    const std::string& wrappedObjectClass() const { return wrappedObjectClass_; }

protected:
    bool ownKindOfClassNamed(std::string_view name) const override {
        return name == "VNKOptionalWrapper" || Object::isKindOfClassNamed(name);
    }

private:
    std::string wrappedObjectClass_;
};

// The object's optional wrapper, made on first use and kept with the object; a wrapper answers itself.
std::shared_ptr<VNKOptionalWrapper> vnk_optional(const std::shared_ptr<platform::runtime::Object>& object);
