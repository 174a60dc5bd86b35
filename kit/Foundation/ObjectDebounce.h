#pragma once
// Debounced performs: repeated calls inside the delay give one perform, the delay after the last
// call, on the calling thread's run loop (which keeps the receiver alive until then).

#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <string>

void vnk_debounceDelay(const std::shared_ptr<platform::runtime::Object>& receiver, const std::string& selector, double delay,
                       std::function<void()> perform);

template <class T>
void vnk_debounceDelay(const std::shared_ptr<T>& receiver, const std::string& selector, void (T::*method)(), double delay) {
    T* raw = receiver.get();
    vnk_debounceDelay(std::static_pointer_cast<platform::runtime::Object>(receiver), selector, delay, [raw, method] { (raw->*method)(); });
}
