#pragma once
#include <stdlib.h>

#include <string>

namespace vorn::test {

// Sets an environment variable for one scope and restores the previous value; made with a name
// alone it only restores, whatever the scope set meanwhile.
struct ScopedEnv {
    explicit ScopedEnv(const char* name) : name(name) {
        if (const char* old = getenv(name)) previous = old, hadPrevious = true;
    }
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadPrevious)
            setenv(name, previous.c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    const char* name;
    std::string previous;
    bool hadPrevious = false;
};

}  // namespace vorn::test
