#pragma once
// Messages that arrive as XML on a server-sent-events channel: the message model every XML
// handler builds, the companion command (a remote-control request relayed by the account
// service) and the handler that picks messages by their command.

#include "kit/model/VNKModel.h"
#include "kit/servers/VNKEventSourceManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKEventSourceMessageModel : public VNKModel {
    VNK_MODEL(VNKEventSourceMessageModel, VNKModel)
    std::string defaultElementName() const override { return "Message"; }
};

class VNKCompanionEventSourceCommand : public VNKModel {
    VNK_MODEL(VNKCompanionEventSourceCommand, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Command"; }

    std::optional<std::string> path;
    std::optional<std::string> commandID;
    std::optional<std::string> clientIdentifier;
    std::optional<std::string> deviceName;

    // The unmapped attributes, "query" prefixes dropped (queryOffset becomes offset), plus
    // "commandID" when the command has one.
    platform::foundation::Dictionary commandParameters() const;
};

class VNKCompanionEventSourceMessageModel : public VNKEventSourceMessageModel {
    VNK_MODEL(VNKCompanionEventSourceMessageModel, VNKEventSourceMessageModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;

    std::optional<std::string> replyEndpoint;
    // The first "Command" child.
    std::shared_ptr<VNKCompanionEventSourceCommand> companionCommand() const;
};

// Takes an XML message whose root is the model class's element and whose "command" attribute
// is `command`, and hands the model built from it to the block.
class VNKEventSourceXMLMessageHandler : public VNKEventSourceMessageHandler {
public:
    using ProcessBlock = std::function<void(const VNKModelPtr&)>;
    VNKEventSourceXMLMessageHandler(std::string command, const VNKModelClass& modelClass, ProcessBlock processBlock);
    const std::string& command() const { return command_; }
    const VNKModelClass& modelClass() const { return modelClass_; }
    bool processMessageData(const std::string& data) override;

private:
    const std::string command_;
    const VNKModelClass& modelClass_;
    const ProcessBlock processBlock_;
};
