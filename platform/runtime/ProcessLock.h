#pragma once
// A program's claim on the state it keeps in a folder: an exclusive lock on one file there (and on
// the folder itself, where the file system allows), held until the claim is dropped or the process
// ends. A second copy of the program on the same folder
// is turned away at once instead of writing its own older view over the first one's files. The
// system lets go of the lock however the process ends, so a crash never keeps the next start out.
#include <memory>
#include <string>

namespace platform::runtime {

class ProcessLock {
public:
    struct Claim {
        std::unique_ptr<ProcessLock> lock;  // set while this process holds the file
        bool heldElsewhere = false;         // another process holds it
        std::string holder;                 // that process's id, when it left one in the file
        std::string error;                  // why the file could not be opened or locked otherwise
        bool unopenable = false;            // the file is there but may not be opened (another user's, a link)
    };

    // Makes the file when it is missing. Never waits: a lock another process holds is reported.
    static Claim acquire(const std::string& path);

    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    ProcessLock(int fd, int folderFd) : fd_(fd), folderFd_(folderFd) {}
    int fd_;
    int folderFd_;  // the folder's lock, or -1
};

}  // namespace platform::runtime
