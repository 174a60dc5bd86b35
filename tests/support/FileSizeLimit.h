#pragma once
// A full disk for the life of the object: the process's file size limit is lowered, so every
// write past it fails (with EFBIG where a full disk gives ENOSPC), and the signal such a write
// raises is ignored. The limit is the whole process's, so the work under it is best run while
// nothing else writes.
#include <sys/resource.h>

#include <csignal>

namespace vorn::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        lowered_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        if (lowered_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool lowered() const { return lowered_; }

private:
    void (*previous_)(int);
    rlimit saved_{};
    bool lowered_ = false;
};

}  // namespace vorn::test
