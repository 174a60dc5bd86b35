#pragma once
// Thread-safe circular byte queue that grows geometrically up to an optional limit.
// Kept for the streamed answers that will buffer between their producer and the connection;
// nothing in the server writes through it yet.
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorn::server {

class RingBuffer {
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

    // limit 0 (or -1) means no limit.
    RingBuffer(uint32_t initialSize, int64_t limit);

    bool write(const void* data, uint32_t count);
    bool read(void* destination, uint32_t count);
    bool peek(void* destination, uint32_t count);
    void skip(uint32_t count);
    uint32_t find(uint8_t byte);

    uint32_t used();
    uint32_t size();
    uint32_t readPosition();
    // The storage; the buffered bytes are contiguous from readPosition() only until the end.
    const uint8_t* data() const { return storage_.get(); }

private:
    bool grow(uint64_t newSize);
    void store(const uint8_t* data, uint32_t count);
    void copyOut(uint8_t* destination, uint32_t count) const;

    std::recursive_mutex mutex_;
    std::unique_ptr<uint8_t[]> storage_;
    uint32_t size_ = 0;
    uint32_t readPos_ = 0;
    uint32_t writePos_ = 0;
    uint32_t used_ = 0;
    uint64_t limit_ = 0;
};

}  // namespace vorn::server
