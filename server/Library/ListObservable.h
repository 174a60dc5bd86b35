#pragma once
// A list of observers that hear when elements of a kind are added, removed or changed. A
// change written inside a transaction is told only once that transaction has committed, and
// never when it rolls back, so observers never act on rows that did not land.
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "server/database/Database.h"

namespace vorn::server {

template <typename T>
class ListObserver {
public:
    virtual ~ListObserver() = default;
    virtual void onAdded(const std::shared_ptr<T>& element) = 0;
    virtual void onRemoved(const std::shared_ptr<T>& element) = 0;
    virtual void onChanged(const std::shared_ptr<T>& element) = 0;
};

template <typename T>
class ListObservable {
public:
    using Observer = ListObserver<T>;

    enum Kind { Added = 0, Removed = 1, Changed = 2 };

    // Queued on the Database that owns the open transaction and run after its COMMIT.
    class Notification : public DatabaseCallback {
    public:
        Notification(int kind, std::shared_ptr<Observer> observer, std::shared_ptr<T> element)
            : kind_(kind), observer_(std::move(observer)), element_(std::move(element)) {}

        void run() override {
            switch (kind_) {
                case Added: observer_->onAdded(element_); break;
                case Removed: observer_->onRemoved(element_); break;
                case Changed: observer_->onChanged(element_); break;
                default: break;
            }
        }

    private:
        int kind_;
        std::shared_ptr<Observer> observer_;
        std::shared_ptr<T> element_;
    };

    void addObserver(const std::shared_ptr<Observer>& observer) {
        if (!observer) return;
        std::lock_guard<std::mutex> lock(mutex_);
        observers_.insert(observer);
    }

    void removeObserver(const std::shared_ptr<Observer>& observer) {
        std::lock_guard<std::mutex> lock(mutex_);
        observers_.erase(observer);
    }

    void notifyAdded(Database& db, const std::shared_ptr<T>& element) { notify(db, Added, element); }
    void notifyRemoved(Database& db, const std::shared_ptr<T>& element) { notify(db, Removed, element); }
    void notifyChanged(Database& db, const std::shared_ptr<T>& element) { notify(db, Changed, element); }

private:
    void notify(Database& db, int kind, const std::shared_ptr<T>& element) {
        // Observers run without the mutex, on a copy: one may add or remove observers freely.
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            observers.assign(observers_.begin(), observers_.end());
        }
        for (const auto& observer : observers) {
            auto notification = std::make_shared<Notification>(kind, observer, element);
            if (db.isTransactionOwner())
                db.addCallback(notification);
            else
                notification->run();
        }
    }

    std::mutex mutex_;
    std::set<std::shared_ptr<Observer>, std::owner_less<std::shared_ptr<Observer>>> observers_;
};

}  // namespace vorn::server
