#pragma once
// The process at its limit of file descriptors, for the life of the object: the limit is lowered
// to a little above the descriptors open now and the rest below it are taken, so every open, dup
// or socket fails with EMFILE until the object ends (other threads meet the shortage too, so the
// work under it is best run while nothing else is going on).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

class DescriptorShortage {
public:
    DescriptorShortage() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        int highest = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            highest = std::max(highest, std::stoi(it->path().filename().string()));
        rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(highest + 16);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
        lowered_ = true;
        const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (first < 0) return;
        taken_.push_back(first);
        for (int fd; taken_.size() < 4096 && (fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorShortage() {
        for (int fd : taken_) ::close(fd);
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    // Whether no descriptor is left now.
    bool inEffect() const {
        if (!lowered_) return false;
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0) return true;
        ::close(probe);
        return false;
    }

private:
    rlimit saved_{};
    bool lowered_ = false;
    std::vector<int> taken_;
};

}  // namespace vorn::test
