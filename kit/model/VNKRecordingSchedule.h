#pragma once
// Grab operations: recordings (scheduled, running or finished) and the live session of a tuned
// channel, with the operations they collide with, and what an item asks of a server's recording
// schedule. The schedule manager fills the schedule; the models only read server answers.

#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModel.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMedia;
class VNKMediaGrabOperationModel;

// The grab status as the "status" attribute names it.
enum VNKMediaGrabStatus : int64_t {
    VNKMediaGrabStatusUnknown = 0,
    VNKMediaGrabStatusInactive = 1,
    VNKMediaGrabStatusScheduled = 2,
    VNKMediaGrabStatusInProgress = 3,
    VNKMediaGrabStatusPostProcessing = 4,
    VNKMediaGrabStatusComplete = 5,
    VNKMediaGrabStatusCancelled = 6,
    VNKMediaGrabStatusError = 7,
};

// The operations that hold the tuners another operation needs.
class VNKMediaGrabConflictsModel : public VNKModel {
    VNK_MODEL(VNKMediaGrabConflictsModel, VNKModel)
    std::string defaultElementName() const override { return "Conflicts"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const;
};

class VNKMediaGrabOperationModel : public VNKModel {
    VNK_MODEL(VNKMediaGrabOperationModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "MediaGrabOperation"; }
    // The recorded item arrives as the element of its kind ("Video", "Track", ...).
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    bool propertyIsSerializable(const std::string& key) const override;
    std::string description() const override;

    // The operation's server path: a DELETE on it cancels the operation.
    std::optional<std::string> key;
    // The library item the recording produces or produced.
    std::optional<std::string> linkedKey;
    std::optional<std::string> mediaSubscriptionID;
    int64_t status = VNKMediaGrabStatusUnknown;
    // Which of the item's media is recorded.
    int64_t mediaIndex = 0;
    // The live session of a tuned channel somebody watches, not a recording.
    bool rolling = false;
    std::optional<std::string> error;

    // The item the operation records: its first item child.
    std::shared_ptr<VNKMetadata> metadata() const;
    // The operations of the first "Conflicts" child; nothing without one, empty for an empty one.
    std::optional<std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>> conflictingOperations() const;
    // The item's media at mediaIndex, when there is one.
    std::shared_ptr<VNKMedia> media() const;
    // "Now on <channel>" or "<air date> on <channel>".
    std::string airingDescription() const;

    bool isRolling() const { return rolling; }
    void setRolling(bool value) { rolling = value; }
};

class VNKMediaSubscriptionScheduleManager {
public:
    virtual ~VNKMediaSubscriptionScheduleManager() = default;
    virtual std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const = 0;
};
