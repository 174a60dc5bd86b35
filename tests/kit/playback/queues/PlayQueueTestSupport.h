/*
 * Scripts answers on the fake server, drives a real queue against them and reads back what went
 * over the wire. A test usually calls create() first, which scripts the answer, loads the queue
 * and pumps until the completion has run. Later operations pass completes() a QueueAnswer and
 * wait() for it, then compare ids() and queueRequests() with what they expect. A
 * QueueNotifications counts only from its construction, so making it after create() leaves the
 * load out of the counts.
 */
#pragma once
// Play queues over a server content source on the fake media server: the queue, counters of
// its two notifications, and play-queue answers made of numbered entries.

#include "kit/network/VNKNetworkTask.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueServerStrategy.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <string>

namespace vorn::test {

// Entries "<first>".."<last>" of queue 7, keys /library/metadata/1000+i.
inline std::string playQueueAnswer(int first, int last, int selected, int total, const std::string& extra = "",
                                   const std::string& id = "7") {
    // The size follows from the range, so 25..65 announces 41 entries, while total is written as
    // given and may be larger to describe a window into a longer queue. The extra text goes
    // unescaped into the opening tag and must be whole attributes.
    std::string xml = R"(<MediaContainer size=")" + std::to_string(last - first + 1) + R"(" playQueueID=")" + id +
                      R"(" playQueueVersion="3" playQueueSelectedItemID=")" + std::to_string(selected) + R"(" playQueueTotalCount=")" +
                      std::to_string(total) + "\" " + extra + ">";
    for (int i = first; i <= last; ++i)
        xml += R"(<Video playQueueItemID=")" + std::to_string(i) + R"(" key="/library/metadata/)" + std::to_string(1000 + i) +
               R"(" ratingKey=")" + std::to_string(1000 + i) + R"(" type="movie" title="Item )" + std::to_string(i) + R"("/>)";
    return xml + "</MediaContainer>";
}

// The observers capture this, so an instance has to stay where it was built while they are
// registered.
struct QueueNotifications {
    explicit QueueNotifications(const std::shared_ptr<VNKPlayQueue>& queue) {
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        updates_ = center->addObserver(VNKPlayQueueDidUpdate, queue.get(), [this](const auto&) { ++updates; });
        changes_ = center->addObserver(VNKPlayQueueCurrentObjectDidChange, queue.get(), [this](const auto&) { ++currentChanges; });
    }
    int updates = 0;
    int currentChanges = 0;

private:
    platform::foundation::NotificationToken updates_, changes_;
};

struct QueueAnswer {
    int calls = 0;
    platform::ErrorPtr error;
};

// The completion keeps a reference, so the answer must outlive the operation. The count rises
// last: once a wait sees it, the error belongs to that call.
inline VNKPlayQueueCompletion completes(QueueAnswer& answer) {
    return [&answer](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& error) {
        answer.error = error;
        ++answer.calls;
    };
}

class PlayQueueServerTest : public ContentTest {
protected:
    // An entry without an identifier shows as "?", which keeps the length and positions right.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (auto& entry : queue->allObjects()) out.push_back(entry->playQueueItemID().value_or("?"));
        return out;
    }
    // The method and target ("path?query") of every play-queue request, in order, without the
    // identity parameters every request carries.
    std::vector<std::string> queueRequests() const {
        std::vector<std::string> out;
        for (auto& request : media.requests()) {
            if (!request.path.starts_with("/playQueues")) continue;
            std::string query;
            size_t start = 0;
            // The bound is inclusive and the end is clamped to the size, so the last part is
            // handled before start passes the end. "a=1&X-Vorn-b=2&c=3" becomes "a=1&c=3"; an
            // empty query makes one pass and adds nothing.
            while (start <= request.query.size()) {
                size_t end = std::min(request.query.find('&', start), request.query.size());
                std::string part = request.query.substr(start, end - start);
                if (!part.empty() && !part.starts_with("X-Vorn-")) query += (query.empty() ? "" : "&") + part;
                start = end + 1;
            }
            out.push_back(request.method + " " + request.path + (query.empty() ? "" : "?" + query));
        }
        return out;
    }
    // Creates queue 7 with the given answer and waits for it.
    void create(const std::string& answer) {
        media.script("/playQueues", ScriptedAnswer(200, answer));
        QueueAnswer done;
        platform::foundation::Dictionary parameters;
        parameters.setObjectForKey(platform::foundation::Value("video"), "type");
        queue->loadWithContentSourceParameters(source, parameters, completes(done));
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_TRUE(pumpUntil([&] { return done.calls == 1; }));
        ASSERT_FALSE(done.error);
    }
    // The count must match exactly, so reusing an answer for a second operation needs calls = 2.
    bool wait(QueueAnswer& answer, int calls = 1) {
        return pumpUntil([&] { return answer.calls == calls; });
    }

    std::shared_ptr<VNKPlayQueue> queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
};

}  // namespace vorn::test
