#include "kit/remote/cast/VNKCastCommandQueue.h"

#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <cstdio>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

std::string VNKCastCommandQueueCommand::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + std::string(className()) + ":" + address + " tag:" + tag_ + ">";
}

ErrorPtr VNKCastCommandQueue::sendErrorWithTag(const std::string& tag, int64_t requestNumber) {
    return platform::Error::make(
        VNKCastCommandQueueErrorDomain, VNKCastCommandQueueErrorSendFailed,
        Dictionary{{platform::LocalizedDescriptionKey,
                    Value("Couldn't send message \"" + tag + "\" (" + std::to_string(requestNumber) + ") to cast device")}});
}

void VNKCastCommandQueue::fireCommandWithTag(const std::string& tag, VNKCastCommandQueueCommand::CommandBlock commandBlock,
                                             VNKCastCommandQueueCommand::CompletionBlock completionHandler) {
    auto command = vn::make<VNKCastCommandQueueCommand>(tag, std::move(commandBlock), std::move(completionHandler));
    // While it drains the queue still counts as paused: a command fired from a completion waits
    // its turn behind the others instead of overtaking them.
    if (paused_) {
        commandQueue_.push_back(std::move(command));
        return;
    }
    executeCommand(command);
}

void VNKCastCommandQueue::executeCommand(const CommandPtr& command) {
    int64_t requestNumber = 0;
    if (command->commandBlock()) {
        requestNumber = command->commandBlock()();
    } else {
        VNK_ASSERT(false, "Missing command block for " + command->description());
    }
    const auto& completion = command->completionBlock();
    if (!completion) return;
    completion(requestNumber == 0 ? sendErrorWithTag(command->tag(), requestNumber) : nullptr);
}

void VNKCastCommandQueue::resume() {
    if (draining_) return;
    draining_ = true;
    paused_ = true;
    // Until empty: commands fired by the completions of others are sent in this same drain,
    // never dropped with the list. A pause or reset from a completion stops the drain.
    while (!commandQueue_.empty()) {
        auto command = commandQueue_.front();
        commandQueue_.pop_front();
        executeCommand(command);
        if (!draining_) return;
    }
    draining_ = false;
    paused_ = false;
}

void VNKCastCommandQueue::reset() {
    auto waiting = std::move(commandQueue_);
    commandQueue_.clear();
    for (const auto& command : waiting)
        if (command->completionBlock()) command->completionBlock()(nullptr);
}

void VNKCastCommandQueue::failWaitingCommands() {
    auto waiting = std::move(commandQueue_);
    commandQueue_.clear();
    for (const auto& command : waiting)
        if (command->completionBlock()) command->completionBlock()(sendErrorWithTag(command->tag(), 0));
}
