#pragma once
// Programming errors are logged at error level with a fixed text and then execution goes on:
// a wrong argument must not take the whole app down with it.

#include "platform/runtime/Runtime.h"

#include <string>

namespace platform::runtime {

// "Assertion failure in <function>, <file>:<line>. Reason: '<reason>'"
void assertionFailure(const char* function, const char* file, int line, const std::string& reason);
// "Assertion failure in <function>, <file>:<line>. Reason: 'Invalid parameter not satisfying: <condition>'"
void parameterAssertionFailure(const char* function, const char* file, int line, const char* condition);

}  // namespace platform::runtime

#define VNK_ASSERT(cond, reason) \
    do { \
        if (!(cond)) ::platform::runtime::assertionFailure(__func__, __FILE__, __LINE__, (reason)); \
    } while (0)

#define VNK_PARAMETER_ASSERT(cond) \
    do { \
        if (!(cond)) ::platform::runtime::parameterAssertionFailure(__func__, __FILE__, __LINE__, #cond); \
    } while (0)

// For a condition whose logged text must differ from its C++ spelling.
#define VNK_PARAMETER_ASSERT_TEXT(cond, text) \
    do { \
        if (!(cond)) ::platform::runtime::parameterAssertionFailure(__func__, __FILE__, __LINE__, (text)); \
    } while (0)

#define VNK_ASSERT_MAIN_THREAD() VNK_ASSERT(::platform::runtime::Runtime::isMainThread(), "Not in main queue!")
