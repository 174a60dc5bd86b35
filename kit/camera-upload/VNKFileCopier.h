#pragma once
// Writes a data buffer or an existing file, from a byte offset to its end, into a new file in
// chunks, on serial queues of its own; a delegate may stop a copy part-way. A copy either writes
// the whole destination and reports its path, or reports nothing and leaves no partial file.

#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKFileCopier;

class VNKFileCopierDelegate {
public:
    virtual ~VNKFileCopierDelegate() = default;
    // Nothing when the delegate does not take part in the decision.
    virtual std::optional<bool> fileCopierShouldContinueCopyingFileToPath(VNKFileCopier& copier, const std::string& path) {
        return std::nullopt;
    }
};

class VNKFileCopier : public std::enable_shared_from_this<VNKFileCopier> {
public:
    // The destination's path when the whole range was written, else nothing. Called once.
    using Completion = std::function<void(std::optional<std::string> path)>;
    // Free bytes of the file system that holds a directory; nothing when it cannot be read.
    using FreeSpaceProvider = std::function<std::optional<uint64_t>(const std::string& directory)>;

    static constexpr uint64_t chunkSize = 65536;
    static uint64_t loopCountForFileSize(uint64_t bytes);

    static std::shared_ptr<VNKFileCopier> create();

    void setCopierDelegate(std::weak_ptr<VNKFileCopierDelegate> delegate);
    // statvfs by default; tests give a full disk.
    void setFreeSpaceProvider(FreeSpaceProvider provider);

    void copyDataFromByteOffsetToPath(std::shared_ptr<const std::vector<uint8_t>> data, uint64_t offset, const std::string& path,
                                      Completion completion);
    void copyDataToPath(std::shared_ptr<const std::vector<uint8_t>> data, const std::string& path, Completion completion) {
        copyDataFromByteOffsetToPath(std::move(data), 0, path, std::move(completion));
    }
    void copyFileAtPathToPathFromByteOffset(const std::string& source, const std::string& path, uint64_t offset, Completion completion);
    void copyFileAtPathToPath(const std::string& source, const std::string& path, Completion completion) {
        copyFileAtPathToPathFromByteOffset(source, path, 0, std::move(completion));
    }

    bool canReadFileOfSizeAndWriteToPathFromByteOffset(uint64_t size, const std::string& path, uint64_t offset);
    bool shouldContinueWritingToPathLoopLoopCount(const std::string& path, uint64_t loop, uint64_t loopCount);

private:
    VNKFileCopier();
    // Reads the next piece into the buffer; 0 at the end, -1 on a read error.
    using Reader = std::function<int64_t(uint8_t* buffer, size_t capacity)>;
    void runLoop(int outFd, const std::string& path, uint64_t bytes, const Reader& reader, const Completion& completion);

    std::weak_ptr<VNKFileCopierDelegate> delegate_;
    FreeSpaceProvider freeSpace_;
    platform::dispatch::DispatchQueuePtr scheduler_;
    platform::dispatch::DispatchQueuePtr readScheduler_;
};
