#pragma once
// Serialises work on one key (a play queue, a cache file) while other keys go ahead in parallel.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace vorn::server {

class KeyedLock {
public:
    void acquire(const std::string& key);
    void release(const std::string& key);

    class Holder {
    public:
        Holder(KeyedLock& lock, std::string key) : lock_(lock), key_(std::move(key)) { lock_.acquire(key_); }
        ~Holder() { lock_.release(key_); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    private:
        KeyedLock& lock_;
        std::string key_;
    };

private:
    std::set<std::string> held_;
    std::mutex mutex_;
    std::condition_variable released_;
};

}  // namespace vorn::server
