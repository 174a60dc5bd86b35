#pragma once
// A player whose state, progress and duration the test sets per content type, over play queues
// whose entries and current entry the test sets too; it records the transport commands it gets.

#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "tests/kit/playback/queues/StubQueueStrategy.h"
#include "tests/kit/playback/queues/TestPlayerSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

class CommandedPlayer : public VNKPlayer {
public:
    VN_CLASS(CommandedPlayer, VNKPlayer)
    using VNKPlayer::initPlayer;  // for makeTestPlayer

    struct Queues : VNKPlayQueueProvider {
        VNKPlayQueuePtr playQueueWithContentType(int64_t type) override {
            auto queue = vn::make<VNKPlayQueue>(type, nullptr, nullptr);
            queue->setStrategy(std::make_shared<StubQueueStrategy>());
            return queue;
        }
    };

    static std::shared_ptr<CommandedPlayer> make() { return makeTestPlayer<CommandedPlayer, Queues>(); }
    explicit CommandedPlayer(std::shared_ptr<VNKPlayQueueGroup> group)
        : VNKPlayer(nullptr, testPlayerDescriptor(), nullptr, std::move(group), nullptr) {}

    VNKPlayerState stateWithContentType(int64_t type) const override {
        auto found = states.find(type);
        return found == states.end() ? VNKPlayerState::Stopped : found->second;
    }
    double progressWithContentType(int64_t type) const override { return progress.count(type) ? progress.at(type) : 0; }
    double durationWithContentType(int64_t type) const override { return duration.count(type) ? duration.at(type) : 0; }

    void resumeWithContentTypeCompletionHandler(int64_t type, Completion) override { record("resume", type); }
    void pauseWithContentTypeCompletionHandler(int64_t type, Completion) override { record("pause", type); }
    void skipNextWithContentTypeCompletionHandler(int64_t type, Completion) override { record("next", type); }
    void skipPreviousWithContentTypeCompletionHandler(int64_t type, Completion) override { record("previous", type); }
    void seekToWithContentTypeCompletionHandler(double seconds, int64_t type, Completion) override {
        commands.push_back("seek " + std::to_string(int64_t(seconds * 1000)) + "ms " + std::to_string(type));
    }

    // The queue of a type holds these entries, the one at `current` playing; the queue keeps
    // their container, as a loaded queue does (entries only point back to it weakly).
    void queue(int64_t type, std::vector<VNKPlayQueueMetadataPtr> entries, size_t current) {
        auto strategy = std::make_shared<StubQueueStrategy>();
        if (!entries.empty()) strategy->containerValue = std::dynamic_pointer_cast<VNKPlayQueueContainer>(entries.front()->container());
        strategy->entries = std::move(entries);
        strategy->current = current < strategy->entries.size() ? strategy->entries[current] : nullptr;
        playQueueWithContentType(type)->setStrategy(strategy);
    }
    // Sets the state and announces it, as a player does.
    void setState(int64_t type, VNKPlayerState state) {
        states[type] = state;
        stateDidChangeWithContentType(type);
    }

    std::map<int64_t, VNKPlayerState> states;
    std::map<int64_t, double> progress, duration;
    std::vector<std::string> commands;

private:
    void record(const std::string& command, int64_t type) { commands.push_back(command + " " + std::to_string(type)); }
};

// Entries of a play-queue answer (children XML), each knowing its container and content source.
// Entries reach their container weakly, so each pointer handed out also owns the answer.
inline std::vector<VNKPlayQueueMetadataPtr> queueEntries(const std::string& children,
                                                         const std::shared_ptr<VNKContentSource>& source = nullptr) {
    auto container = VNKModel::modelWithXMLString<VNKPlayQueueContainer>("<MediaContainer>" + children + "</MediaContainer>");
    container->updateParentReferencesForAllChildObjects();
    if (source) container->setContentSource(source);
    std::vector<VNKPlayQueueMetadataPtr> entries;
    for (const auto& entry : container->entries()) {
        auto owner = std::make_shared<std::pair<VNKPlayQueueContainerPtr, VNKPlayQueueMetadataPtr>>(container, entry);
        entries.push_back(VNKPlayQueueMetadataPtr(owner, entry.get()));
    }
    return entries;
}

}  // namespace vorn::test
