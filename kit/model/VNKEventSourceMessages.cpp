#include "kit/model/VNKEventSourceMessages.h"

#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Assert.h"

#include <cctype>

using platform::foundation::Value;

VNK_MODEL_REGISTER(VNKEventSourceMessageModel);
VNK_MODEL_REGISTER(VNKCompanionEventSourceMessageModel);
VNK_MODEL_REGISTER(VNKCompanionEventSourceCommand);

void VNKCompanionEventSourceCommand::declareProperties(VNKModelPropertyList& list) {
    list.add("path", &VNKCompanionEventSourceCommand::path);
    list.add("commandID", &VNKCompanionEventSourceCommand::commandID);
    list.add("clientIdentifier", &VNKCompanionEventSourceCommand::clientIdentifier);
    list.add("deviceName", &VNKCompanionEventSourceCommand::deviceName);
}

platform::foundation::Dictionary VNKCompanionEventSourceCommand::commandParameters() const {
    platform::foundation::Dictionary parameters;
    static const std::string prefix = "query";
    for (const auto& [name, value] : extraData()) {
        std::string key = name;
        if (key.compare(0, prefix.size(), prefix) == 0) {
            key.erase(0, prefix.size());
            if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
        }
        parameters.setObjectForKey(value, key);
    }
    if (commandID) parameters.setObjectForKey(Value(*commandID), "commandID");
    return parameters;
}

void VNKCompanionEventSourceMessageModel::declareProperties(VNKModelPropertyList& list) {
    list.add("replyEndpoint", &VNKCompanionEventSourceMessageModel::replyEndpoint);
}

std::optional<const VNKModelClass*> VNKCompanionEventSourceMessageModel::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Command") return &VNKCompanionEventSourceCommand::staticModelClass();
    return VNKEventSourceMessageModel::classHookForElementName(elementName);
}

std::shared_ptr<VNKCompanionEventSourceCommand> VNKCompanionEventSourceMessageModel::companionCommand() const {
    for (const auto& child : allChildren())
        if (auto command = std::dynamic_pointer_cast<VNKCompanionEventSourceCommand>(child)) return command;
    return nullptr;
}

VNKEventSourceXMLMessageHandler::VNKEventSourceXMLMessageHandler(std::string command, const VNKModelClass& modelClass,
                                                                 ProcessBlock processBlock)
    : command_(std::move(command)), modelClass_(modelClass), processBlock_(std::move(processBlock)) {
    VNK_PARAMETER_ASSERT_TEXT(modelClass.isSubclassOfClass(VNKEventSourceMessageModel::staticModelClass()),
                              "[modelClass isSubclassOfClass:[VNKEventSourceMessageModel class]]");
}

bool VNKEventSourceXMLMessageHandler::processMessageData(const std::string& data) {
    platform::ErrorPtr error;
    auto root = platform::foundation::XMLElement::elementWithXMLString(data, &error);
    if (error || root.name().empty()) return false;
    if (root.attributeForName("command") != command_) return false;
    if (root.name() != modelClass_.make()->defaultElementName()) return false;
    auto model = VNKModel::modelWithClassAndXMLElement(modelClass_, root);
    if (!model) return false;
    if (processBlock_) processBlock_(model);
    return true;
}
