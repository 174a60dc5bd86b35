#pragma once
// The response cache every server shares: named, kept in memory, its disk part limited to a byte
// count. The status-bar activity indicator's switch sits beside it: the launch turns both on.

#include "kit/network/VNKNetworkTask.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class VNKNamedObjectCache : public VNKObjectCache {
public:
    VNKNamedObjectCache(std::string name, uint64_t diskByteLimit) : name_(std::move(name)), diskByteLimit_(diskByteLimit) {}

    const std::string& name() const { return name_; }
    uint64_t diskByteLimit() const { return diskByteLimit_; }

    VNKResponseObject objectForKey(const std::string& key) override {
        std::lock_guard g(m_);
        auto it = objects_.find(key);
        return it == objects_.end() ? nullptr : it->second;
    }
    void setObjectForKey(VNKResponseObject object, const std::string& key) override {
        std::lock_guard g(m_);
        if (object) {
            objects_[key] = std::move(object);
        } else {
            objects_.erase(key);
        }
    }

private:
    const std::string name_;
    const uint64_t diskByteLimit_;
    std::mutex m_;
    std::map<std::string, VNKResponseObject> objects_;
};

// Whether the status-bar activity indicator follows the HTTP client's running requests.
class VNKNetworkActivityIndicator {
public:
    static void setEnabled(bool enabled) { enabled_ = enabled; }
    static bool isEnabled() { return enabled_; }

private:
    inline static std::atomic<bool> enabled_{false};
};
