#pragma once
// Work run where file permissions hold. Tests run as root, which passes every permission check;
// the work is run in a forked child that first becomes user and group 65534 (as root) and answers
// through its exit status. Files it must reach are handed to that user with giveToUnprivilegedUser.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace vorn::test {

constexpr uid_t UnprivilegedId = 65534;

// The folder and everything below it belong to the unprivileged user from now on (as root only).
inline void giveToUnprivilegedUser(const std::string& folder) {
    if (::geteuid() != 0) return;
    (void)::chown(folder.c_str(), UnprivilegedId, UnprivilegedId);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        (void)::lchown(it->path().c_str(), UnprivilegedId, UnprivilegedId);
}

// The child's exit status; -1 when it could not drop its rights, did not end normally, or ran
// past the bound (it is killed then). Status 99 is kept for "permissions are not enforced here".
inline int runWithoutFileRights(const std::function<int()>& work, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedId) != 0 || ::setuid(UnprivilegedId) != 0))
            ::_exit(98);
        ::_exit(work());
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a file of mode 000 is refused to the child at all (not under a capability that passes it).
// Under ThreadSanitizer the answer is no: it ends a forked child of a process with threads as soon
// as the child starts one, and the work of these tests does.
inline bool permissionsAreEnforced(const std::string& scratchFolder) {
#ifdef VORN_THREAD_SANITIZER
    (void)scratchFolder;
    return false;
#endif
    const std::string probe = scratchFolder + "/.permission-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0000);
    if (fd < 0) return false;
    ::close(fd);
    (void)::chown(probe.c_str(), UnprivilegedId, UnprivilegedId);
    int status = runWithoutFileRights([&] {
        int readable = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
        return readable < 0 ? 0 : 99;
    });
    ::unlink(probe.c_str());
    return status == 0;
}

// For its life the calling thread meets file permissions as any user does, while the process
// keeps running as it is. Capabilities belong to each thread: dropping the two that pass
// permission checks on this thread alone leaves every other thread its rights, and they are
// taken back at the end. Without them (not root) permissions already hold and nothing changes.
class ThreadWithoutFileRights {
public:
    ThreadWithoutFileRights() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[capability / 32].effective &= ~(1u << (capability % 32));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~ThreadWithoutFileRights() {
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    ThreadWithoutFileRights(const ThreadWithoutFileRights&) = delete;
    ThreadWithoutFileRights& operator=(const ThreadWithoutFileRights&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

}  // namespace vorn::test
