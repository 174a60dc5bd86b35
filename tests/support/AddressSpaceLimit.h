#pragma once
// The process's address space held to what it maps now and a little room more, until lift() or
// the end of the object: what needs more (a thread's stack above all) is refused, as under a memory
// limit. Other threads meet it too, so it is for the child of a fork or death test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>

namespace vorn::test {

class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t room) {
        if (::getrlimit(RLIMIT_AS, &saved_) != 0) return;
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
        lowered_ = ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() { lift(); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    void lift() {
        if (lowered_) ::setrlimit(RLIMIT_AS, &saved_);
        lowered_ = false;
    }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

// Runs starved (which lowers the limit itself) in a death-test child, so that what runs out of
// memory cannot take the test process with it, and expects it to end with 0 within the bound.
// The sanitizers' allocators do not fail an allocation as the plain one does: there it is skipped.
inline void expectToEndWellWithoutMemory(int (*starved)(), unsigned boundSeconds = 30) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#elif defined(VORN_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer's own allocator ends the process when the memory runs out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(boundSeconds);
            std::_Exit(starved());
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace vorn::test
