#pragma once
// The body of a file reply: read in chunks of at most 64 KiB into one buffer that lives only
// while the file is being sent, never past the length the headers announced.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorn::server {

// Bytes to skip at the start of an ".mp3" (or ".MP3") file: its ID3v2 tag with the header,
// footer not counted; 0 when there is none.
int64_t id3TagSize(const std::string& path);
// The same, read from the file open as fd (path names its kind only).
int64_t id3TagSize(const std::string& path, int fd);

class FileBody {
public:
    static constexpr size_t kChunkSize = 65536;

    FileBody() = default;
    ~FileBody() { close(); }
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    // Opens path as a regular file without choosing its bytes yet; false for anything else.
    bool open(const std::string& path);
    // The size of the file opened, as it was when it was opened.
    int64_t size() const { return size_; }
    int fd() const { return fd_; }
    // The bytes to read of the file opened: from start, length at most (-1: to the end).
    void select(int64_t start, int64_t length);
    // The next chunk into data(): its size, 0 at the end, -1 on a read error (errno set).
    ssize_t readChunk();
    const char* data() const { return buffer_.get(); }
    bool isOpen() const { return fd_ >= 0; }
    // Whether every byte the headers announced was read (always, when no length was given).
    bool complete() const { return toSend_ < 0 || sent_ >= toSend_; }
    const std::string& path() const { return path_; }
    // Closes the file and gives the buffer back.
    void close();

private:
    int fd_ = -1;
    std::string path_;
    std::unique_ptr<char[]> buffer_;
    int64_t sent_ = 0;
    int64_t toSend_ = -1;
    int64_t size_ = 0;
};

}  // namespace vorn::server
