#include "platform/runtime/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::runtime {

bool openClosedStandardStreams() {
    bool allOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened < 0 || ::dup2(opened, fd) != fd) allOpen = false;
        if (opened >= 0) ::close(opened);
    }
    return allOpen;
}

}  // namespace platform::runtime
