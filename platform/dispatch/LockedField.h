#pragma once
// A field that several threads reach, read or replaced whole under the mutex that guards it (and
// usually its siblings): the accessors of such fields are these two calls.

#include <mutex>
#include <utility>

namespace platform::dispatch {

// A copy of the field, taken under its mutex.
template <class T>
T lockedRead(std::mutex& mutex, const T& field) {
    std::lock_guard guard(mutex);
    return field;
}

// Replaces the field under its mutex; the value it held is released under the mutex too.
template <class T, class U>
void lockedWrite(std::mutex& mutex, T& field, U&& value) {
    std::lock_guard guard(mutex);
    field = std::forward<U>(value);
}

}  // namespace platform::dispatch
