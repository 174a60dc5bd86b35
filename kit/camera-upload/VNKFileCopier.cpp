#include "kit/camera-upload/VNKFileCopier.h"

#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::optional<uint64_t> statvfsFreeSpace(const std::string& directory) {
    struct statvfs info {};
    if (::statvfs(directory.c_str(), &info) != 0) return std::nullopt;
    return uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
}

std::string parentDirectory(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Never follows a link at the destination and never reuses a file: a name that exists, even
// one created between the pre-check and here, fails the copy.
int openDestination(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

void removePartial(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) VN_LOG_ERROR("Couldn't remove partially copied file!");
}

}  // namespace

uint64_t VNKFileCopier::loopCountForFileSize(uint64_t bytes) {
    uint64_t chunks = bytes / chunkSize;
    return chunks < 100 ? 1 : chunks / 100;
}

VNKFileCopier::VNKFileCopier()
    : freeSpace_(statvfsFreeSpace),
      scheduler_(platform::dispatch::DispatchQueue::createSerial("VNKFileCopier")),
      readScheduler_(platform::dispatch::DispatchQueue::createSerial("VNKFileCopier.read")) {}

std::shared_ptr<VNKFileCopier> VNKFileCopier::create() { return std::shared_ptr<VNKFileCopier>(new VNKFileCopier()); }

void VNKFileCopier::setCopierDelegate(std::weak_ptr<VNKFileCopierDelegate> delegate) { delegate_ = std::move(delegate); }
void VNKFileCopier::setFreeSpaceProvider(FreeSpaceProvider provider) { freeSpace_ = provider ? std::move(provider) : statvfsFreeSpace; }

bool VNKFileCopier::canReadFileOfSizeAndWriteToPathFromByteOffset(uint64_t size, const std::string& path, uint64_t offset) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        VN_LOG_WARNING("File already exists at output path.");
        return false;
    }
    if (offset > size) {
        VN_LOG_WARNING("Offset exceeds input file size.");
        return false;
    }
    auto free = freeSpace_(parentDirectory(path));
    if (!free || *free < size) {
        VN_LOG_ERROR("Not enough free space to copy file.");
        return false;
    }
    return true;
}

bool VNKFileCopier::shouldContinueWritingToPathLoopLoopCount(const std::string& path, uint64_t loop, uint64_t loopCount) {
    if (loopCount == 0 || loop % loopCount != 0) return true;
    auto delegate = delegate_.lock();
    if (!delegate) return true;
    auto answer = delegate->fileCopierShouldContinueCopyingFileToPath(*this, path);
    if (!answer || *answer) return true;
    VN_LOG_WARNING("File copy ended prematurely.");
    return false;
}

void VNKFileCopier::runLoop(int outFd, const std::string& path, uint64_t bytes, const Reader& reader, const Completion& completion) {
    uint64_t interval = loopCountForFileSize(bytes);
    auto fail = [&] {
        ::close(outFd);
        removePartial(path);
        completion(std::nullopt);
    };
    if (!shouldContinueWritingToPathLoopLoopCount(path, 0, interval)) return fail();
    std::vector<uint8_t> chunk(chunkSize);
    uint64_t written = 0;
    for (uint64_t index = 1;; ++index) {
        int64_t n = reader(chunk.data(), chunk.size());
        if (n < 0) {
            VN_LOG_ERROR(std::string("File copy failed reading: ") + std::strerror(errno));
            return fail();
        }
        if (n == 0) break;
        if (!writeAll(outFd, chunk.data(), size_t(n))) {
            VN_LOG_ERROR(std::string("File copy failed writing: ") + std::strerror(errno));
            return fail();
        }
        written += uint64_t(n);
        if (!shouldContinueWritingToPathLoopLoopCount(path, index, interval)) return fail();
    }
    VN_LOG_INFO("EOF");
    // A source cut short after its size was read ends early: what was written is not the range.
    if (written < bytes) {
        VN_LOG_ERROR("File copy failed: the input ended " + std::to_string(bytes - written) + " bytes early.");
        return fail();
    }
    if (::close(outFd) != 0) {
        VN_LOG_ERROR(std::string("File copy failed closing: ") + std::strerror(errno));
        removePartial(path);
        completion(std::nullopt);
        return;
    }
    completion(path);
}

void VNKFileCopier::copyDataFromByteOffsetToPath(std::shared_ptr<const std::vector<uint8_t>> data, uint64_t offset, const std::string& path,
                                                 Completion completion) {
    auto self = shared_from_this();
    scheduler_->async([self, data = std::move(data), offset, path, completion = std::move(completion)] {
        if (!data || data->empty()) {
            VN_LOG_WARNING("Data is empty.");
            return completion(std::nullopt);
        }
        if (!self->canReadFileOfSizeAndWriteToPathFromByteOffset(data->size(), path, offset)) return completion(std::nullopt);
        int fd = openDestination(path);
        if (fd < 0) {
            VN_LOG_WARNING("Couldn't create output file handle.");
            return completion(std::nullopt);
        }
        self->readScheduler_->async([self, data, offset, path, completion, fd] {
            uint64_t position = offset;
            self->runLoop(
                fd, path, data->size() - offset,
                [&](uint8_t* buffer, size_t capacity) -> int64_t {
                    size_t n = size_t(std::min<uint64_t>(capacity, data->size() - position));
                    std::memcpy(buffer, data->data() + position, n);
                    position += n;
                    return int64_t(n);
                },
                completion);
        });
    });
}

void VNKFileCopier::copyFileAtPathToPathFromByteOffset(const std::string& source, const std::string& path, uint64_t offset,
                                                       Completion completion) {
    auto self = shared_from_this();
    scheduler_->async([self, source, path, offset, completion = std::move(completion)] {
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) {
            VN_LOG_WARNING("Input file does not exist.");
            return completion(std::nullopt);
        }
        // Only a regular file has the size just read: opening a pipe waits for a writer that may
        // never come, and a device such as /dev/zero never ends and would fill the disk.
        if (!S_ISREG(st.st_mode)) {
            VN_LOG_WARNING("Input is not a regular file.");
            return completion(std::nullopt);
        }
        uint64_t size = uint64_t(st.st_size);
        if (!self->canReadFileOfSizeAndWriteToPathFromByteOffset(size, path, offset)) return completion(std::nullopt);
        // Not blocking, so a pipe put in the file's place since the check cannot hold the queue.
        int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // The file opened must be the one measured: one renamed into the name since would be cut to
        // the other's size and handed on as the range asked for, its bytes mixed with no warning.
        struct stat opened {};
        if (in >= 0 &&
            (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
            ::close(in);
            in = -1;
        }
        if (in < 0) {
            VN_LOG_WARNING("Couldn't create input file handle.");
            return completion(std::nullopt);
        }
        int out = openDestination(path);
        if (out < 0) {
            ::close(in);
            VN_LOG_WARNING("Couldn't create output file handle.");
            return completion(std::nullopt);
        }
        if (::lseek(in, off_t(offset), SEEK_SET) < 0) {
            ::close(in);
            ::close(out);
            removePartial(path);
            VN_LOG_WARNING("Couldn't create input file handle.");
            return completion(std::nullopt);
        }
        self->readScheduler_->async([self, in, out, path, size, offset, completion] {
            // The copy is the range measured before it began: bytes a writer appends meanwhile
            // belong to no copy of this size.
            uint64_t remaining = size - offset;
            self->runLoop(
                out, path, size - offset,
                [in, &remaining](uint8_t* buffer, size_t capacity) -> int64_t {
                    if (remaining == 0) return 0;
                    size_t want = size_t(std::min<uint64_t>(capacity, remaining));
                    for (;;) {
                        ssize_t n = ::read(in, buffer, want);
                        if (n < 0 && errno == EINTR) continue;
                        if (n > 0) remaining -= uint64_t(n);
                        return n;
                    }
                },
                completion);
            ::close(in);
        });
    });
}
