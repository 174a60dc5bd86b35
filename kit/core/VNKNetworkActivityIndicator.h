#pragma once
// Whether the status-bar activity indicator follows the HTTP client's running requests. The
// launch turns it on.

#include <atomic>

class VNKNetworkActivityIndicator {
public:
    static void setEnabled(bool enabled) { enabled_ = enabled; }
    static bool isEnabled() { return enabled_; }

private:
    inline static std::atomic<bool> enabled_{false};
};
