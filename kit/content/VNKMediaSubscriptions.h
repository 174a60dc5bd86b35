#pragma once
// Recording on the server's DVR: the controller of one media subscription (made from templates,
// created, reloaded, preferred, updated, deleted), the server's subscription list in priority
// order with optimistic moves and deletes, and the screen-facing view of the recording schedule.
// All on the main thread.

#include "kit/content/VNKListUndo.h"
#include "kit/model/VNKLiveTVModels.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;

using VNKMediaSubscriptionErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;

class VNKMediaSubscriptionController : public platform::runtime::Object {
    VN_CLASS(VNKMediaSubscriptionController, Object)
    using CreateCompletion = std::function<void(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription,
                                                const std::optional<std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>>& conflicts,
                                                const platform::ErrorPtr& error)>;

    // An item that can be recorded.
    static std::shared_ptr<VNKMediaSubscriptionController> initWithMetadata(const std::shared_ptr<VNKMetadata>& metadata);
    // An existing subscription (its parent is the answer that holds it).
    static std::shared_ptr<VNKMediaSubscriptionController> initWithSubscription(
        const std::shared_ptr<VNKMediaSubscriptionModel>& subscription);
    // A scheduled operation: paths use its subscription ID until the subscription is loaded.
    static std::shared_ptr<VNKMediaSubscriptionController> initWithGrabOperation(
        const std::shared_ptr<VNKMediaGrabOperationModel>& operation);

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }
    const std::shared_ptr<VNKMediaSubscriptionModel>& subscription() const { return subscription_; }
    // Also replaces the item with the subscription's.
    void setSubscription(std::shared_ptr<VNKMediaSubscriptionModel> subscription);
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    const std::shared_ptr<VNKMediaGrabOperationModel>& grabOperation() const { return grabOperation_; }
    const std::vector<std::shared_ptr<VNKMediaSubscriptionModel>>& availableSubscriptionTemplates() const { return templates_; }
    bool templateLoaded() const { return templateLoaded_; }
    bool isNewSubscription() const { return !subscription_ && !grabOperation_; }
    std::string pathForCurrentSubscription() const;

    void loadTemplateWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion);
    void createSubscriptionFromTemplateWithCompletionHandler(const std::shared_ptr<VNKMediaSubscriptionModel>& subscriptionTemplate,
                                                             CreateCompletion completion);
    void loadFullSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion);
    void preferSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion);
    void updateSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion);
    void deleteSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion);

private:
    std::shared_ptr<VNKMediaSubscriptionController> self() {
        return std::static_pointer_cast<VNKMediaSubscriptionController>(shared_from_this());
    }

    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKMetadata> metadata_;
    std::shared_ptr<VNKMediaSubscriptionModel> subscription_;
    std::shared_ptr<VNKContainer> container_;
    std::shared_ptr<VNKMediaGrabOperationModel> grabOperation_;
    std::vector<std::shared_ptr<VNKMediaSubscriptionModel>> templates_;
    bool templateLoaded_ = false;
};

class VNKMediaSubscriptionListController;
class VNKMediaSubscriptionListControllerDelegate {
public:
    virtual ~VNKMediaSubscriptionListControllerDelegate() = default;
    virtual void mediaSubscriptionListControllerDidUpdate(VNKMediaSubscriptionListController&) {}
};

// All subscriptions of a server in recording priority order (first is most preferred). Moves and
// deletes show at once and roll back when the server refuses; the list reloads when the server
// has processed subscriptions.
class VNKMediaSubscriptionListController : public platform::runtime::Object {
    VN_CLASS(VNKMediaSubscriptionListController, Object)
    explicit VNKMediaSubscriptionListController(std::shared_ptr<VNKContentSource> contentSource)
        : contentSource_(std::move(contentSource)) {}
    void init() override;

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    std::vector<std::shared_ptr<VNKMediaSubscriptionModel>> subscriptions() const;
    std::shared_ptr<VNKMediaSubscriptionListControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKMediaSubscriptionListControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void update();
    // Places `subscription` right behind `after`, or first without one.
    void moveAfterWithCompletionHandler(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription,
                                        const std::shared_ptr<VNKMediaSubscriptionModel>& after,
                                        VNKMediaSubscriptionErrorCompletion completion = nullptr);
    void deleteWithCompletionHandler(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription,
                                     VNKMediaSubscriptionErrorCompletion completion = nullptr);
    void serverActivityDidEnd(const VNKActivityPtr& activity);

private:
    std::shared_ptr<VNKMediaSubscriptionListController> self() {
        return std::static_pointer_cast<VNKMediaSubscriptionListController>(shared_from_this());
    }
    void notifyDelegate();
    // A move or delete shown at once makes the answers of refreshes still out worthless.
    void dropRefreshesOut();
    // Once the server has deleted a subscription, no row of the list shows it.
    void dropDeleted(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription);

    const std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKContainer> container_;
    // Counts the refreshes and edits; an answer becomes the list only when no other refresh and no
    // edit came after its request.
    uint64_t refreshes_ = 0;
    // The list as it stood before the first deletion still waiting for its answer.
    VNKListEditOrder<VNKModelPtr, VNKContainer> deletionOrder_;
    std::weak_ptr<VNKMediaSubscriptionListControllerDelegate> delegate_;
    platform::foundation::NotificationToken activityObservation_;
};

class VNKMediaSubscriptionScheduleController;
class VNKMediaSubscriptionScheduleControllerDelegate {
public:
    virtual ~VNKMediaSubscriptionScheduleControllerDelegate() = default;
    virtual void mediaSubscriptionScheduleControllerDidUpdate(VNKMediaSubscriptionScheduleController&) {}
};

// A screen's view of one server's recording schedule.
class VNKMediaSubscriptionScheduleController : public platform::runtime::Object {
    VN_CLASS(VNKMediaSubscriptionScheduleController, Object)
    using SubscriptionCompletion = std::function<void(const std::shared_ptr<VNKMediaSubscriptionModel>&, const platform::ErrorPtr&)>;
    using MetadataCompletion = std::function<void(const std::shared_ptr<VNKMetadata>&, const platform::ErrorPtr&)>;

    explicit VNKMediaSubscriptionScheduleController(std::shared_ptr<VNKContentSource> contentSource)
        : contentSource_(std::move(contentSource)) {}
    void init() override;

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    std::shared_ptr<VNKMediaSubscriptionScheduleActivation> scheduleManager() const;
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const;
    std::shared_ptr<VNKMediaSubscriptionScheduleControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKMediaSubscriptionScheduleControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void update();
    void loadSubscriptionForOperationWithCompletionHandler(const std::shared_ptr<VNKMediaGrabOperationModel>& operation,
                                                           SubscriptionCompletion completion);
    void loadMetadataForOperationWithCompletionHandler(const std::shared_ptr<VNKMediaGrabOperationModel>& operation,
                                                       MetadataCompletion completion);

private:
    const std::shared_ptr<VNKContentSource> contentSource_;
    std::weak_ptr<VNKMediaSubscriptionScheduleControllerDelegate> delegate_;
    platform::foundation::NotificationToken updateObservation_;
};

// A request of a content source whose answer is not read: a PUT, a DELETE. A media provider's
// requests carry its token. The completion runs on the main thread.
void VNKContentSourceSendRequest(const std::shared_ptr<VNKContentSource>& source, const std::string& method, const std::string& path,
                                 const std::optional<platform::foundation::Dictionary>& parameters,
                                 std::function<void(const platform::ErrorPtr& error)> completion);
