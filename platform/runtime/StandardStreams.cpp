/*
 * Repairs the descriptors, umask and SIGPIPE handling a process inherits, with plain system calls.
 */
#include "platform/runtime/StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform::runtime {

bool openClosedStandardStreams() {
    bool allOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number, so going upward from 0 normally lands on fd itself;
        // dup2 covers the other case.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened < 0 || ::dup2(opened, fd) != fd) allOpen = false;
        if (opened >= 0) ::close(opened);
    }
    return allOpen;
}

void settleInheritedProcessState() {
    openClosedStandardStreams();
    ::umask(::umask(0) & 077);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform::runtime
