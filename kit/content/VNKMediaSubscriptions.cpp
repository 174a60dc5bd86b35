/*
 * Reads and edits media subscriptions on a server: one controller handles a single subscription,
 * another the ordered list, and a third relays the recording schedule. Answers arrive as
 * containers from which children of the wanted kind are picked, while edits other than creation go
 * through VNKContentSourceSendRequest, which reports just an error. The list changes its container
 * and tells its delegate first, then sends the request, and puts the row or order back if that
 * fails. Its refresh counter ties edits to reloads, so an answer to an older request cannot
 * replace newer state.
 */
#include "kit/content/VNKMediaSubscriptions.h"

#include "kit/content/VNKListUndo.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;

// Sends a request whose answer body is of no interest. The completion may be empty; when set, it
// hears of a source that is not a server, of a task that could not be made, or of the outcome of
// the request.
void VNKContentSourceSendRequest(const std::shared_ptr<VNKContentSource>& source, const std::string& method, const std::string& path,
                                 const std::optional<Dictionary>& parameters,
                                 std::function<void(const platform::ErrorPtr& error)> completion) {
    auto server = std::dynamic_pointer_cast<VNKServerContentSource>(source);
    if (!server) {
        if (completion) completion(platform::Error::make("VNKContentSource", 1));
        return;
    }
    auto provider = std::dynamic_pointer_cast<VNKMediaProviderContentSource>(source);
    VNKNetworkTask::RequestModifier modifier;
    // Just media provider sources supply a modifier, chosen by path; for other server sources it
    // stays empty.
    if (provider) modifier = provider->tokenModifierForPath(path);
    auto task =
        server->networkTaskWithMethod(method, path, parameters, modifier,
                                      [completion](const VNKNetworkTaskPtr&, const VNKResponseObject&, const platform::ErrorPtr& error) {
                                          if (completion) completion(error);
                                      });
    // Without a task the handler above is not expected to run, so the failure is reported here.
    if (!task && completion) completion(platform::Error::make("VNKContentSource", 1));
}

namespace {

// The order before a refused move, of the subscriptions still listed: one deleted meanwhile stays away.
std::vector<VNKModelPtr> subscriptionOrderRestored(const std::vector<VNKModelPtr>& kept, const std::vector<VNKModelPtr>& current) {
    // The first pass walks the old order and skips what is gone; the second appends what the old
    // order did not know. With kept [A, B, C] and current [C, A, D], the result is [A, C, D]: B
    // stays deleted and D goes last.
    std::vector<VNKModelPtr> restored;
    for (const auto& entry : kept)
        if (VNKListHolds(current, entry)) restored.push_back(entry);
    for (const auto& entry : current)
        if (!VNKListHolds(kept, entry)) restored.push_back(entry);
    return restored;
}

// Picks the single item out of an answer that wraps it in a container. A null container and one
// without a child of this kind both give null.
template <class T>
std::shared_ptr<T> subscriptionFirstOfKind(const std::shared_ptr<VNKContainer>& container) {
    if (!container) return nullptr;
    auto all = container->childrenOfKind<T>();
    return all.empty() ? nullptr : all.front();
}

}  // namespace

// MARK: Subscription controller

std::shared_ptr<VNKMediaSubscriptionController> VNKMediaSubscriptionController::initWithMetadata(
    const std::shared_ptr<VNKMetadata>& metadata) {
    // Starts without a subscription: loadTemplateWithCompletionHandler fetches the possible ones,
    // and creating from one of them gives this controller its subscription_.
    auto controller = vn::make<VNKMediaSubscriptionController>();
    controller->metadata_ = metadata;
    controller->contentSource_ = metadata ? metadata->contentSource() : nullptr;
    VNK_ASSERT(controller->contentSource_ && controller->contentSource_->supportsFeature(VNKContentSourceFeatureSubscribe),
               "Metadata must be subscribable");
    // The GUID is what the template request sends to say which item is to be subscribed to.
    VNK_ASSERT(metadata && metadata->guid, "Metadata must have a GUID");
    return controller;
}

// For a subscription that already exists. Its key forms the request path, and its parent container
// supplies the content source, so a subscription without such a parent has nowhere to send
// requests.
std::shared_ptr<VNKMediaSubscriptionController> VNKMediaSubscriptionController::initWithSubscription(
    const std::shared_ptr<VNKMediaSubscriptionModel>& subscription) {
    auto controller = vn::make<VNKMediaSubscriptionController>();
    VNK_ASSERT(subscription && subscription->key, "Subscription must have a key");
    controller->subscription_ = subscription;
    controller->container_ = subscription ? std::dynamic_pointer_cast<VNKContainer>(subscription->parent()) : nullptr;
    VNK_PARAMETER_ASSERT_TEXT(controller->container_, "[subscription.parent isKindOfClass:VNKContainer.class]");
    controller->metadata_ = subscription ? subscription->metadata() : nullptr;
    controller->contentSource_ = controller->container_ ? controller->container_->contentSource() : nullptr;
    return controller;
}

// Knows just the linked subscription ID. subscription_ stays null until
// loadFullSubscriptionWithCompletionHandler fetches it; until then paths are built from the ID.
// The content source comes from the operation's own metadata.
std::shared_ptr<VNKMediaSubscriptionController> VNKMediaSubscriptionController::initWithGrabOperation(
    const std::shared_ptr<VNKMediaGrabOperationModel>& operation) {
    auto controller = vn::make<VNKMediaSubscriptionController>();
    VNK_ASSERT(operation && operation->mediaSubscriptionID, "Grab operation must have a linked subscription ID");
    controller->grabOperation_ = operation;
    auto item = operation ? operation->metadata() : nullptr;
    controller->contentSource_ = item ? item->contentSource() : nullptr;
    return controller;
}

// Keeps metadata_ in step with the subscription; clearing one clears the other.
void VNKMediaSubscriptionController::setSubscription(std::shared_ptr<VNKMediaSubscriptionModel> subscription) {
    subscription_ = std::move(subscription);
    metadata_ = subscription_ ? subscription_->metadata() : nullptr;
}

// A loaded subscription's key wins over the grab operation's ID, so the path follows the
// subscription once it is known. A key of "42" gives "/media/subscriptions/42". One of the two
// must be set for the path to name a subscription.
std::string VNKMediaSubscriptionController::pathForCurrentSubscription() const {
    std::string identifier;
    if (subscription_) {
        identifier = subscription_->key.value_or("");
    } else if (grabOperation_) {
        identifier = grabOperation_->mediaSubscriptionID.value_or("");
    }
    return "/media/subscriptions/" + identifier;
}

void VNKMediaSubscriptionController::loadTemplateWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion) {
    // A missing source is reported at once, so the completion may run before this method returns.
    if (!contentSource_) return completion ? completion(platform::Error::make("VNKContentSource", 1)) : void();
    Dictionary parameters{{"guid", Value(metadata_ && metadata_->guid ? *metadata_->guid : std::string())},
                          {"type", Value(static_cast<int64_t>(metadata_ ? metadata_->type() : VNKMetadataType::Unknown))}};
    // The strong reference keeps the controller alive until the answer arrives, so a caller may
    // let go of it after starting the request.
    auto me = self();
    contentSource_->containerWithPathParametersCompletionHandler(
        "/media/subscriptions/template", &parameters,
        [me, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            if (!error && container) {
                me->container_ = container;
                // Reached just on success, so a failed reload leaves the earlier templates in
                // place.
                me->templates_.clear();
                // Takes the first template holder and keeps those of its children that are
                // subscriptions.
                if (auto holder = subscriptionFirstOfKind<VNKSubscriptionTemplateModel>(container)) {
                    for (const auto& child : holder->subscriptions())
                        if (auto subscription = std::dynamic_pointer_cast<VNKMediaSubscriptionModel>(child))
                            me->templates_.push_back(subscription);
                }
                // Set even when the answer held no templates, which tells an empty result from one
                // that was never loaded.
                me->templateLoaded_ = true;
            }
            if (completion) completion(error);
        });
}

// Posts the parameters of the chosen template. On success the returned subscription becomes this
// controller's own, so later updates, moves and deletions address it by its key.
void VNKMediaSubscriptionController::createSubscriptionFromTemplateWithCompletionHandler(
    const std::shared_ptr<VNKMediaSubscriptionModel>& subscriptionTemplate, CreateCompletion completion) {
    if (!contentSource_ || !subscriptionTemplate) {
        if (completion) completion(nullptr, std::nullopt, platform::Error::make("VNKContentSource", 1));
        return;
    }
    auto parameters = subscriptionTemplate->parameters();
    auto me = self();
    contentSource_->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "POST", "/media/subscriptions", &parameters, nullptr,
        [me, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            if (error || !container) {
                if (completion) completion(nullptr, std::nullopt, error);
                return;
            }
            auto created = subscriptionFirstOfKind<VNKMediaSubscriptionModel>(container);
            VNK_ASSERT(created, "Subscription was not returned");
            me->setSubscription(created);
            // Left unset when there is no grab operation, no list or an empty list, so a caller
            // can take a set value to mean at least one conflict.
            std::optional<std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>> conflicts;
            auto operation = created ? created->grabOperation() : nullptr;
            if (auto list = operation ? operation->conflictingOperations() : std::nullopt; list && !list->empty()) conflicts = list;
            if (completion) completion(created, conflicts, nullptr);
        });
}

// Fetches the subscription by its current path and replaces both the container and subscription_.
// This is how a controller made from a grab operation gets its model, and how settings are loaded
// before an update.
void VNKMediaSubscriptionController::loadFullSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion) {
    if (!contentSource_) return completion ? completion(platform::Error::make("VNKContentSource", 1)) : void();
    auto me = self();
    contentSource_->containerWithPathCompletionHandler(
        pathForCurrentSubscription(),
        [me, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            me->container_ = container;
            me->setSubscription(subscriptionFirstOfKind<VNKMediaSubscriptionModel>(container));
            if (completion) completion(error);
        });
}

// Sends a move without an "after" parameter, the same request the list controller makes to put a
// subscription first.
void VNKMediaSubscriptionController::preferSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion) {
    VNKContentSourceSendRequest(contentSource_, "PUT", pathForCurrentSubscription() + "/move", std::nullopt, std::move(completion));
}

// Sends the parameters of the subscription held here, so changes must be made on that model before
// the call. The settings have to be loaded first, since the parameters are taken from the model as
// it stands.
void VNKMediaSubscriptionController::updateSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion) {
    VNK_ASSERT(subscription_ && !subscription_->settings().empty(),
               "Subscription has no settings; maybe you need to load the full subscription?");
    std::optional<Dictionary> parameters;
    if (subscription_) parameters = subscription_->parameters();
    VNKContentSourceSendRequest(contentSource_, "PUT", pathForCurrentSubscription(), parameters, std::move(completion));
}

void VNKMediaSubscriptionController::deleteSubscriptionWithCompletionHandler(VNKMediaSubscriptionErrorCompletion completion) {
    auto me = self();
    // The path is built while subscription_ is still set. It is cleared, along with metadata_,
    // before the completion runs, so a caller that needs the model afterwards keeps its own
    // reference, as the list's deletion does.
    VNKContentSourceSendRequest(contentSource_, "DELETE", pathForCurrentSubscription(), std::nullopt,
                                [me, completion](const platform::ErrorPtr& error) {
                                    me->setSubscription(nullptr);
                                    if (completion) completion(error);
                                });
}

// MARK: Subscription list

void VNKMediaSubscriptionListController::init() {
    auto server = contentSource_ ? std::dynamic_pointer_cast<VNKServerDevice>(contentSource_->server()) : nullptr;
    // Activities are posted by a server device; with no such device behind the source, no observer
    // is registered and the list does not refresh by itself.
    if (!server) return;
    std::weak_ptr<VNKMediaSubscriptionListController> weak = self();
    activityObservation_ =
        NotificationCenter::defaultCenter()->addObserver(VNKServerActivityDidEnd, server.get(), [weak](const Notification& n) {
            auto controller = weak.lock();
            auto activity = n.userInfo.objectForKey("activity").objectAs<VNKActivity>();
            if (controller && activity) controller->serverActivityDidEnd(activity);
        });
}

// Filtered from the container on each call, so an edit of the container's children shows at once.
// Children of other kinds are left out, and the result is empty while no container is held.
std::vector<std::shared_ptr<VNKMediaSubscriptionModel>> VNKMediaSubscriptionListController::subscriptions() const {
    return container_ ? container_->childrenOfKind<VNKMediaSubscriptionModel>() : std::vector<std::shared_ptr<VNKMediaSubscriptionModel>>{};
}

void VNKMediaSubscriptionListController::notifyDelegate() {
    if (auto d = delegate()) d->mediaSubscriptionListControllerDidUpdate(*this);
}

void VNKMediaSubscriptionListController::dropRefreshesOut() {
    // The server may have answered them before it saw the edit; their list would bring a deleted
    // row back, or the old order, until subscriptions are next processed.
    ++refreshes_;
}

void VNKMediaSubscriptionListController::update() {
    if (!contentSource_) return;
    std::weak_ptr<VNKMediaSubscriptionListController> weak = self();
    // The number is this refresh's claim on the list. If refresh 4 is out and a move raises
    // refreshes_ to 5, the answer to 4 no longer matches and the container stays as the move left
    // it.
    const uint64_t refresh = ++refreshes_;
    contentSource_->containerWithPathCompletionHandler(
        "/media/subscriptions",
        [weak, refresh](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            auto controller = weak.lock();
            if (!controller) return;
            // A later refresh or edit owns the list: this answer may come after it, in an order
            // the server no longer keeps.
            if (refresh == controller->refreshes_) controller->container_ = error ? nullptr : container;
            // Also runs when the answer was dropped or failed, so the delegate hears of the end of
            // each refresh.
            controller->notifyDelegate();
        });
}

// Moves the subscription right behind the given one, or to the front when that is null. The new
// order shows before the server has agreed to it; if the request fails, the old order returns and
// the delegate is told a second time.
void VNKMediaSubscriptionListController::moveAfterWithCompletionHandler(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription,
                                                                        const std::shared_ptr<VNKMediaSubscriptionModel>& after,
                                                                        VNKMediaSubscriptionErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(subscription, "subscriptionToMove");
    VNK_PARAMETER_ASSERT_TEXT(subscription != after, "subscriptionToMove != afterSubscription");
    if (!subscription || !container_) {
        if (completion) completion(platform::Error::make("VNKMediaSubscriptionListController", -1));
        return;
    }
    std::optional<Dictionary> parameters;
    if (after) parameters = Dictionary{{"after", Value(after->key.value_or(""))}};
    // All children are kept, not just subscriptions, because setChildren replaces the whole list.
    auto kept = container_->allChildren();
    auto children = kept;
    // Taken out before the target is looked up, so the position found already allows for the gap.
    // Moving A behind C in [A, B, C] first leaves [B, C], then inserts after C and gives [B, C,
    // A].
    std::erase(children, std::static_pointer_cast<VNKModel>(subscription));
    auto at = children.begin();
    if (after) {
        auto found = std::find(children.begin(), children.end(), std::static_pointer_cast<VNKModel>(after));
        // A target that is not listed sends the subscription to the end.
        at = found == children.end() ? children.end() : found + 1;
    }
    children.insert(at, subscription);
    container_->setChildren(children);
    dropRefreshesOut();
    notifyDelegate();
    std::weak_ptr<VNKMediaSubscriptionListController> weak = self();
    // The handler must restore the container that was edited here, even if a refresh has put
    // another one in container_ by then.
    auto container = container_;
    VNKContentSourceSendRequest(contentSource_, "PUT", "/media/subscriptions/" + subscription->key.value_or("") + "/move", parameters,
                                [weak, container, kept, completion](const platform::ErrorPtr& error) {
                                    auto controller = weak.lock();
                                    if (error && controller) {
                                        container->setChildren(subscriptionOrderRestored(kept, container->allChildren()));
                                        controller->notifyDelegate();
                                    }
                                    if (completion) completion(error);
                                });
}

// The row disappears at once and the request follows. A failure puts it back into the same
// container; a success also removes any copy that a refresh brought in meanwhile.
void VNKMediaSubscriptionListController::deleteWithCompletionHandler(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription,
                                                                     VNKMediaSubscriptionErrorCompletion completion) {
    VNK_PARAMETER_ASSERT(subscription);
    if (!subscription) {
        if (completion) completion(platform::Error::make("VNKMediaSubscriptionListController", -1));
        return;
    }
    std::vector<VNKModelPtr> kept;
    if (container_) {
        kept = container_->allChildren();
        // Must see the list before the row is taken out. Each begin needs one end, so the handler
        // calls end under the same condition, a container that is not null.
        deletionOrder_.begin(container_, kept);
        auto children = kept;
        std::erase(children, std::static_pointer_cast<VNKModel>(subscription));
        container_->setChildren(children);
        dropRefreshesOut();
    }
    notifyDelegate();
    // A controller for this one request; the handler captures it, which keeps it alive until the
    // answer.
    auto controller = VNKMediaSubscriptionController::initWithSubscription(subscription);
    std::weak_ptr<VNKMediaSubscriptionListController> weak = self();
    auto container = container_;
    controller->deleteSubscriptionWithCompletionHandler(
        [weak, container, kept, subscription, controller, completion](const platform::ErrorPtr& error) {
            auto list = weak.lock();
            if (error && list && container) {
                // Back near where it stood; moves and deletions made meanwhile stay. A deletion
                // made while another waited saw a list without that one's subscription, so the
                // list before the first deletion still waiting tells the place.
                const auto* held = list->deletionOrder_.of(container);
                // Say B and then C are deleted from [A, B, C] while both requests wait. C's own
                // kept list is [A, C], which says nothing of B, whereas the held list [A, B, C]
                // shows that C stands behind B. The own list serves when the held one is missing
                // or lacks the subscription.
                const auto& order = held && VNKListHolds(*held, VNKModelPtr(subscription)) ? *held : kept;
                auto children = container->allChildren();
                auto at = std::find(order.begin(), order.end(), subscription);
                // The index is the old place in the chosen order: B in [A, B, C] gives 1. A
                // subscription that is not in that order is not put back.
                if (at != order.end()) VNKListPutBack(order, size_t(at - order.begin()), children);
                container->setChildren(std::move(children));
                list->notifyDelegate();
            }
            if (!error && list) list->dropDeleted(subscription);
            // Comes after the put-back, which still reads the order from deletionOrder_, and runs
            // on success and failure alike to match begin.
            if (list && container) list->deletionOrder_.end();
            if (completion) completion(error);
        });
}

void VNKMediaSubscriptionListController::dropDeleted(const std::shared_ptr<VNKMediaSubscriptionModel>& subscription) {
    // A refresh sent while the deletion was on its way may have been answered before the server
    // took it, and holds the subscription again as a row of its own.
    if (!container_ || !subscription->key) return;
    auto children = container_->allChildren();
    // Compared by key and not by pointer, because a refresh brings the same subscription as a
    // different object.
    auto gone = std::erase_if(children, [&](const VNKModelPtr& child) {
        auto listed = std::dynamic_pointer_cast<VNKMediaSubscriptionModel>(child);
        return listed && listed->key == subscription->key;
    });
    // In the usual case no copy came back, and the delegate, already told when the row was
    // removed, is not told again.
    if (gone == 0) return;
    container_->setChildren(std::move(children));
    notifyDelegate();
}

// Once the server has processed subscriptions, the list held here may be out of date, so it is
// fetched again. Other activities are ignored.
void VNKMediaSubscriptionListController::serverActivityDidEnd(const VNKActivityPtr& activity) {
    if (activity && activity->type() == "provider.subscriptions.process") update();
}

// MARK: Schedule controller

std::shared_ptr<VNKMediaSubscriptionScheduleActivation> VNKMediaSubscriptionScheduleController::scheduleManager() const {
    // Looked up on each call and not stored, so the methods below must each cope with a null
    // manager.
    auto server = contentSource_ ? std::dynamic_pointer_cast<VNKServerDevice>(contentSource_->server()) : nullptr;
    return server ? server->mediaSubscriptionScheduleActivation() : nullptr;
}

void VNKMediaSubscriptionScheduleController::init() {
    auto manager = scheduleManager();
    if (!manager) return;
    // shared_from_this needs an object already owned by a shared pointer, so init cannot be called
    // from a constructor.
    std::weak_ptr<VNKMediaSubscriptionScheduleController> weak =
        std::static_pointer_cast<VNKMediaSubscriptionScheduleController>(shared_from_this());
    // Passing the manager as the sender limits this to the schedule of the controller's own
    // server. The delegate is looked up at each notification, so one set after init is reached
    // too.
    updateObservation_ = NotificationCenter::defaultCenter()->addObserver(
        VNKMediaSubscriptionScheduleManagerDidUpdate, manager.get(), [weak](const Notification&) {
            auto controller = weak.lock();
            auto d = controller ? controller->delegate() : nullptr;
            if (d) d->mediaSubscriptionScheduleControllerDidUpdate(*controller);
        });
}

// A snapshot from the manager on each call; without a manager the schedule reads as empty.
std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> VNKMediaSubscriptionScheduleController::operations() const {
    auto manager = scheduleManager();
    return manager ? manager->operations() : std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>{};
}

// Has no completion: a new schedule is announced through the delegate. The manager sends no
// request while it is inactive, so a call then brings no news.
void VNKMediaSubscriptionScheduleController::update() {
    if (auto manager = scheduleManager()) manager->update();
}

// Fetches the subscription behind a scheduled recording and hands it straight to the completion;
// nothing is stored here. The subscription is null when the answer holds none, so a caller checks
// it as well as the error.
void VNKMediaSubscriptionScheduleController::loadSubscriptionForOperationWithCompletionHandler(
    const std::shared_ptr<VNKMediaGrabOperationModel>& operation, SubscriptionCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(operation && operation->mediaSubscriptionID, "operation.mediaSubscriptionID");
    if (!contentSource_) return completion ? completion(nullptr, platform::Error::make("VNKContentSource", 1)) : void();
    contentSource_->containerWithPathCompletionHandler(
        "/media/subscriptions/" + (operation ? operation->mediaSubscriptionID.value_or("") : std::string()),
        [completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            if (completion) completion(subscriptionFirstOfKind<VNKMediaSubscriptionModel>(container), error);
        });
}

void VNKMediaSubscriptionScheduleController::loadMetadataForOperationWithCompletionHandler(
    const std::shared_ptr<VNKMediaGrabOperationModel>& operation, MetadataCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(operation && operation->linkedKey, "operation.linkedKey");
    if (!contentSource_) return completion ? completion(nullptr, platform::Error::make("VNKContentSource", 1)) : void();
    // The linked key serves as the whole path, unlike the subscription ID above, which is appended
    // to a fixed one.
    contentSource_->containerWithPathCompletionHandler(
        operation ? operation->linkedKey.value_or("") : std::string(),
        [completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            // Passes on the first metadata item of the answer, or null if there is none, together
            // with the error.
            if (completion) completion(subscriptionFirstOfKind<VNKMetadata>(container), error);
        });
}
