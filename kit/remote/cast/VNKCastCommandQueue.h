#pragma once
// The ordered road of every command to a cast receiver. While the receiver application is not
// joined the queue is paused and commands wait; joining resumes it and they go out in the order
// they were fired. Each command is sent as soon as it runs: success means only that the cast
// library took the message. A main-thread object.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

inline const std::string VNKCastCommandQueueErrorDomain = "VNKCastCommandQueue";
constexpr int64_t VNKCastCommandQueueErrorSendFailed = 1;

class VNKCastCommandQueueCommand : public platform::runtime::Object {
    VN_CLASS(VNKCastCommandQueueCommand, Object)

    // Sends the command; answers the cast library's request number (0: not sent).
    using CommandBlock = std::function<int64_t()>;
    using CompletionBlock = std::function<void(const platform::ErrorPtr& error)>;

    VNKCastCommandQueueCommand(std::string tag, CommandBlock commandBlock, CompletionBlock completionBlock)
        : tag_(std::move(tag)), commandBlock_(std::move(commandBlock)), completionBlock_(std::move(completionBlock)) {}

    const std::string& tag() const { return tag_; }
    const CommandBlock& commandBlock() const { return commandBlock_; }
    const CompletionBlock& completionBlock() const { return completionBlock_; }
    std::string description() const override;

private:
    std::string tag_;
    CommandBlock commandBlock_;
    CompletionBlock completionBlock_;
};

class VNKCastCommandQueue : public platform::runtime::Object {
    VN_CLASS(VNKCastCommandQueue, Object)

    using CommandPtr = std::shared_ptr<VNKCastCommandQueueCommand>;

    bool isPaused() const { return paused_; }
    size_t waitingCount() const { return commandQueue_.size(); }

    void fireCommandWithTag(const std::string& tag, VNKCastCommandQueueCommand::CommandBlock commandBlock,
                            VNKCastCommandQueueCommand::CompletionBlock completionHandler);
    // Also stops a drain in progress; what it has not sent waits for the next resume.
    void pause() {
        paused_ = true;
        draining_ = false;
    }
    // Sends the waiting commands in order of arrival, including those fired while it drains,
    // then lets new commands through.
    void resume();
    // Completes every waiting command without error and without sending it.
    void reset();
    // Completes every waiting command with its send error, without sending it: for commands the
    // receiver can no longer get, so that none is reported done nor goes out at a later join.
    void failWaitingCommands();

    // The error of a command the cast library did not take.
    static platform::ErrorPtr sendErrorWithTag(const std::string& tag, int64_t requestNumber);

private:
    void executeCommand(const CommandPtr& command);

    bool paused_ = false;
    bool draining_ = false;
    std::deque<CommandPtr> commandQueue_;
};
