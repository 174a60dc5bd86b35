#include "platform/foundation/NotificationCenter.h"

#include "platform/base/Object.h"

#include <atomic>

namespace platform::foundation {

struct NotificationCenter::Entry {
    uint64_t id = 0;
    std::string name;
    const runtime::Object* object = nullptr;
    // The sender's life, when it is shared: once it ended, another object may be given its
    // address, and the observation must not take that one for it.
    std::weak_ptr<const runtime::Object> objectLife;
    bool objectShared = false;
    NotificationHandler handler;
    std::atomic<bool> active{true};
};

NotificationToken& NotificationToken::operator=(NotificationToken&& other) noexcept {
    if (this != &other) {
        invalidate();
        center_ = std::move(other.center_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void NotificationToken::invalidate() {
    if (id_ == 0) return;
    if (auto center = center_.lock()) center->remove(id_);
    id_ = 0;
    center_.reset();
}

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    // Never destroyed: observers in static objects may unregister during teardown.
    static auto* center = new std::shared_ptr<NotificationCenter>(create());
    return *center;
}

std::shared_ptr<NotificationCenter> NotificationCenter::create() { return std::shared_ptr<NotificationCenter>(new NotificationCenter); }

NotificationToken NotificationCenter::addObserver(const std::string& name, const runtime::Object* object, NotificationHandler handler) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    if (object) {
        entry->objectLife = object->weak_from_this();
        entry->objectShared = !entry->objectLife.expired();
    }
    entry->handler = std::move(handler);
    std::lock_guard g(m_);
    entry->id = nextId_++;
    entries_.push_back(entry);
    return NotificationToken(weak_from_this(), entry->id);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard g(m_);
        for (auto& e : entries_) {
            if (!e->name.empty() && e->name != notification.name) continue;
            if (e->object && (e->object != notification.object.get() || (e->objectShared && e->objectLife.expired()))) continue;
            matching.push_back(e);
        }
    }
    // Handlers run outside the lock so they may add and remove observers; one removed by an
    // earlier handler of this same post is skipped.
    for (auto& e : matching) {
        if (e->active.load() && e->handler) e->handler(notification);
    }
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<runtime::Object> object, Dictionary userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard g(m_);
    return entries_.size();
}

void NotificationCenter::remove(uint64_t id) {
    std::shared_ptr<Entry> removed;  // its handler (and what it captured) is released outside the lock
    std::lock_guard g(m_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->active.store(false);
            removed = std::move(*it);
            entries_.erase(it);
            return;
        }
    }
}

}  // namespace platform::foundation
