#pragma once
// Named notifications with an optional sender filter, delivered synchronously on the posting
// thread. Each registration returns a token; the observation ends when the token goes.

#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::runtime {
class Object;
}

namespace platform::foundation {

struct Notification {
    std::string name;
    std::shared_ptr<runtime::Object> object;
    Dictionary userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter;

// Move-only; removes its observation when destroyed or invalidated.
class NotificationToken {
public:
    NotificationToken() = default;
    ~NotificationToken() { invalidate(); }
    NotificationToken(NotificationToken&& other) noexcept : center_(std::move(other.center_)), id_(other.id_) { other.id_ = 0; }
    NotificationToken& operator=(NotificationToken&& other) noexcept;
    NotificationToken(const NotificationToken&) = delete;
    NotificationToken& operator=(const NotificationToken&) = delete;

    void invalidate();
    bool isValid() const { return id_ != 0 && !center_.expired(); }

private:
    friend class NotificationCenter;
    NotificationToken(std::weak_ptr<NotificationCenter> center, uint64_t id) : center_(std::move(center)), id_(id) {}
    std::weak_ptr<NotificationCenter> center_;
    uint64_t id_ = 0;
};

class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
public:
    static std::shared_ptr<NotificationCenter> defaultCenter();
    static std::shared_ptr<NotificationCenter> create();

    // name empty: every name; object null: any sender (matched by identity otherwise).
    [[nodiscard]] NotificationToken addObserver(const std::string& name, const runtime::Object* object, NotificationHandler handler);
    void post(const Notification& notification);
    void post(const std::string& name, std::shared_ptr<runtime::Object> object = nullptr, Dictionary userInfo = {});

    size_t observerCount() const;

    struct Entry;

private:
    friend class NotificationToken;
    NotificationCenter() = default;
    void remove(uint64_t id);

    mutable std::mutex m_;
    std::vector<std::shared_ptr<Entry>> entries_;
    uint64_t nextId_ = 1;
};

}  // namespace platform::foundation
