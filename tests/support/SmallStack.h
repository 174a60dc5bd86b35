#pragma once
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace vorn::test {

// Runs work on a thread with a 256 KiB stack and waits for it: code that recurses once per
// character of a long input runs out of it, where the main thread's 8 MiB might hide the fault.
inline void runOnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

}  // namespace vorn::test
