#pragma once
// Short idioms used throughout the kit and app: checked casts, weak self, nil-tolerant calls,
// two-phase construction, and the assertion macros.

#include "platform/base/Object.h"
#include "platform/runtime/Assert.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace vn {

// The checked cast: the object as T when it is one (class or protocol), else null.
template <class T, class U>
std::shared_ptr<T> as(const std::shared_ptr<U>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// A weak reference to an object already owned by a shared_ptr (never call from a constructor).
template <class T>
std::weak_ptr<T> weakSelf(T* self) {
    if (!self) return {};
    return std::static_pointer_cast<T>(self->shared_from_this());
}

// Calls a member through a pointer that may be null, answering a default as messaging nil does.
template <class P, class R, class C, class... Params, class... Args>
R valueOr(const P& pointer, R (C::*method)(Params...) const, R fallback, Args&&... args) {
    if (!pointer) return fallback;
    return ((*pointer).*method)(std::forward<Args>(args)...);
}
template <class P, class R, class C, class... Params, class... Args>
R valueOr(const P& pointer, R (C::*method)(Params...), R fallback, Args&&... args) {
    if (!pointer) return fallback;
    return ((*pointer).*method)(std::forward<Args>(args)...);
}

namespace detail {
template <class T>
concept HasInit = requires(T& t) {
    t.init();
};
}  // namespace detail

// make_shared followed by init(): the object can hand out weak references to itself from init().
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    if constexpr (detail::HasInit<T>) object->init();
    return object;
}

}  // namespace vn
