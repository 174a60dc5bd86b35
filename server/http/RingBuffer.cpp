/*
 * Keeps queued bytes in a circular array and moves them to a larger one when a write finds too
 * little free space. Writes go in at writePos_, while read and skip advance readPos_; used_ tells
 * a full ring from an empty one, since the two positions are equal in both cases. The helpers
 * store, copyOut and grow take no lock themselves, so the methods that call them hold mutex_.
 */
#include "server/http/RingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn::server {

// The size is at least 1 because positions are taken modulo size_. A limit of -1 turns into
// 4294967295, the largest size grow accepts anyway.
RingBuffer::RingBuffer(uint32_t initialSize, int64_t limit)
    : storage_(new uint8_t[std::max<uint32_t>(initialSize, 1)]()),
      size_(std::max<uint32_t>(initialSize, 1)),
      limit_(static_cast<uint64_t>(static_cast<uint32_t>(limit))) {}

uint32_t RingBuffer::used() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return used_;
}

uint32_t RingBuffer::size() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return size_;
}

uint32_t RingBuffer::readPosition() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return readPos_;
}

// The caller has made sure that count bytes are free. With size_ 8 and writePos_ 6, 5 bytes go in
// as 2 at the end and 3 at the start, and writePos_ becomes 3.
void RingBuffer::store(const uint8_t* data, uint32_t count) {
    uint32_t first = std::min(count, size_ - writePos_);
    std::memcpy(storage_.get() + writePos_, data, first);
    std::memcpy(storage_.get(), data + first, count - first);
    writePos_ = (writePos_ + count) % size_;
    used_ += count;
}

void RingBuffer::copyOut(uint8_t* destination, uint32_t count) const {
    uint32_t first = std::min(count, size_ - readPos_);
    std::memcpy(destination, storage_.get() + readPos_, first);
    std::memcpy(destination + first, storage_.get(), count - first);
}

bool RingBuffer::grow(uint64_t newSize) {
    if (newSize > 0xFFFFFFFFull) return false;
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[newSize]);
    if (!fresh) return false;
    // This unwraps the queue to start at 0 and must run before storage_ and size_ change, because
    // copyOut still reads the old ones.
    copyOut(fresh.get(), used_);
    storage_ = std::move(fresh);
    size_ = static_cast<uint32_t>(newSize);
    readPos_ = 0;
    writePos_ = used_ % size_;
    return true;
}

bool RingBuffer::write(const void* data, uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size_ - used_ >= count) {
        store(bytes, count);
        return true;
    }
    uint64_t needed = static_cast<uint64_t>(used_) + count;
    if (limit_ != 0 && needed > limit_) return false;
    // With 10 bytes used in a ring of 16, writing 20 more gives max(45, 24), so 45.
    uint64_t newSize = std::max<uint64_t>(needed * 3 / 2, static_cast<uint64_t>(size_) * 3 / 2);
    if (!grow(newSize)) return false;
    store(bytes, count);
    return true;
}

bool RingBuffer::read(void* destination, uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (used_ < count) return false;
    copyOut(static_cast<uint8_t*>(destination), count);
    readPos_ = (readPos_ + count) % size_;
    used_ -= count;
    return true;
}

bool RingBuffer::peek(void* destination, uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (used_ < count) return false;
    copyOut(static_cast<uint8_t*>(destination), count);
    return true;
}

void RingBuffer::skip(uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    count = std::min(count, used_);
    readPos_ = (readPos_ + count) % size_;
    used_ -= count;
}

// The result counts from the read position, not from the start of the storage.
uint32_t RingBuffer::find(uint8_t byte) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    uint32_t first = std::min(used_, size_ - readPos_);
    const uint8_t* start = storage_.get() + readPos_;
    if (const void* hit = std::memchr(start, byte, first)) return static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - start);
    if (used_ > first) {
        if (const void* hit = std::memchr(storage_.get(), byte, used_ - first))
            return first + static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - storage_.get());
    }
    return kNotFound;
}

}  // namespace vorn::server
