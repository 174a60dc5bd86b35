#pragma once
// The newest activity of each library item (created, queued or loading while its media is
// refreshed, idle again, deleted), for at most 2048 items, handed to observers as it happens.
// While a scan runs it also counts the items created and deleted per section, and announces
// each changed section when the scan ends. The library reports through its LibraryTimeline
// hook, which install() points here.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "server/runtime/ServerEventManager.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class LibraryTimelineEntry : public Serializable {
public:
    std::string elementName() const override { return "TimelineEntry"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    int sectionID = 0;
    int itemID = 0;
    int parentItemID = -1;
    int rootItemID = -1;
    std::string title;
    int type = -1;
    int state = 0;
    std::string metadataState;
    std::string mediaState;
    int64_t updatedAt = 0;
    // The timeline's queue size when the entry was made.
    int queueSize = 0;
};

class LibraryTimelineObserver {
public:
    virtual ~LibraryTimelineObserver() = default;
    virtual void onLibraryTimelineEntry(const std::shared_ptr<LibraryTimelineEntry>& entry) = 0;
};

class LibraryTimelineRecord : public IServerEventSink {
public:
    static constexpr size_t kCapacity = 2048;

    static LibraryTimelineRecord* GetSingleton();

    LibraryTimelineRecord();
    ~LibraryTimelineRecord() override;

    // Makes the library's timeline hook report to this record; the program calls it at start-up.
    static void install();

    static void notifyItemChange(int sectionId, int itemId, int type, int state, const std::string& metadataState,
                                 const std::string& mediaState, int parentItemID, int rootItemID);
    static void notifyItemRefresh(int sectionId, int itemId);

    void addEntry(int sectionId, int itemId, int type, int state, const std::string& metadataState, const std::string& mediaState,
                  int parentItemID, int rootItemID);

    // Observers are not owned; one must be removed before it goes away.
    void addObserver(LibraryTimelineObserver* observer);
    void removeObserver(LibraryTimelineObserver* observer);

    void onScannerStarted() override;
    void onScannerStopped() override;

    // Oldest first.
    std::list<std::shared_ptr<LibraryTimelineEntry>> entries() const;
    int queueSize() const { return queueSize_; }

private:
    using Order = std::list<std::shared_ptr<LibraryTimelineEntry>>;

    int queueSize_ = 0;
    // Recursive: held across the title lookup, which may reach code that reports back here.
    mutable std::recursive_mutex lock_;
    Order order_;
    std::unordered_map<int, Order::iterator> byItem_;
    std::set<LibraryTimelineObserver*> observers_;
    std::map<int, std::pair<int, int>> scanCounts_;
    bool scanning_ = false;
};

}  // namespace vorn::server
