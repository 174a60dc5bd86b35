#pragma once
// The per-server parts a server asks its providers for: the content source it browses through
// and the managers of activities, media providers and the recording schedule. The managers
// follow the server's activity but have nothing to manage until live TV and activities arrive;
// the content source is the server's plain request path for containers.

#include "kit/Foundation/VNKActivatableObject.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKServerDevice;
class VNKServerContentSource;
class VNKActivityManager;
class VNKMediaProviderManager;
class VNKMediaSubscriptionScheduleActivation;
class VNKEventSourceManager;

class VNKServerContentSourceProvider {
public:
    virtual ~VNKServerContentSourceProvider() = default;
    virtual std::shared_ptr<VNKServerContentSource> contentSourceForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};
class VNKActivityManagerProvider {
public:
    virtual ~VNKActivityManagerProvider() = default;
    virtual std::shared_ptr<VNKActivityManager> activityManagerForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};
class VNKMediaProviderManagerProvider {
public:
    virtual ~VNKMediaProviderManagerProvider() = default;
    virtual std::shared_ptr<VNKMediaProviderManager> mediaProviderManagerForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};
class VNKMediaSubscriptionScheduleManagerProvider {
public:
    virtual ~VNKMediaSubscriptionScheduleManagerProvider() = default;
    virtual std::shared_ptr<VNKMediaSubscriptionScheduleActivation> mediaSubscriptionScheduleManagerForServer(
        const std::shared_ptr<VNKServerDevice>& server) = 0;
};

class VNKEventSourceManagerProvider {
public:
    virtual ~VNKEventSourceManagerProvider() = default;
    virtual std::shared_ptr<VNKEventSourceManager> eventSourceManagerForServer(const std::shared_ptr<VNKServerDevice>& server) = 0;
};

// A manager that belongs to one server and turns on and off with it.
class VNKServerActivatableManager : public VNKActivatableObject, public VNKSchedulingParticipant {
    VN_CLASS(VNKServerActivatableManager, VNKActivatableObject)

    explicit VNKServerActivatableManager(std::weak_ptr<VNKServerDevice> server) : server_(std::move(server)) {}
    void init() override { configureSchedulerProperties(); }
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }
    std::shared_ptr<VNKServerDevice> server() const { return server_.lock(); }
    // Where the manager turns on and off.
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

protected:
    std::shared_ptr<VNKScheduler> activationScheduler() override { return scheduler(); }

private:
    std::weak_ptr<VNKServerDevice> server_;
    std::shared_ptr<VNKSerialScheduler> scheduler_;
};

class VNKActivityManager;
class VNKActivity;

// Posted by an activity (the object), without user info.
inline const std::string VNKActivityDidUpdateInformation = "VNKActivityDidUpdateInformation";
inline const std::string VNKActivityDidEnd = "VNKActivityDidEnd";

// A long task the server runs (a recording, the processing of DVR subscriptions, ...): its fields
// as the server last reported them. Updates arrive on the manager's scheduler; the end is
// reported on the main thread.
class VNKActivity : public platform::runtime::Object {
    VN_CLASS(VNKActivity, Object)

    VNKActivity(std::weak_ptr<VNKActivityManager> manager, std::string UUID, std::string type, bool cancellable);
    // From an event's (or a poll answer's) dictionary: "uuid", "type", "cancellable", then the
    // update; the activity has started when it is handed out.
    static std::shared_ptr<VNKActivity> initWithActivityManagerInfoDictionary(const std::shared_ptr<VNKActivityManager>& manager,
                                                                              const platform::foundation::Dictionary& info);

    std::shared_ptr<VNKActivityManager> manager() const { return manager_.lock(); }
    const std::string& UUID() const { return UUID_; }
    std::string type() const;
    void setType(std::string type);
    std::optional<std::string> title() const;
    std::optional<std::string> subtitle() const;
    platform::foundation::Dictionary contextInfo() const;
    platform::foundation::Dictionary responseInfo() const;
    // The progress: 100 units in all, the server's percentage done.
    int64_t progressTotalUnitCount() const { return 100; }
    int64_t progressCompletedUnitCount() const;
    double fractionCompleted() const { return double(progressCompletedUnitCount()) / double(progressTotalUnitCount()); }
    bool isCancellable() const { return cancellable_; }
    bool hasStarted() const;
    bool hasEnded() const;

    // "Context", "Response", "subtitle", "title" (each only when it differs), then "progress";
    // observers hear "progress" when the percentage moves.
    void updateWithInfoDictionary(const platform::foundation::Dictionary& info);
    // Asks the manager to cancel; an activity that cannot be cancelled asserts first.
    void cancel();
    std::string description() const override;
    platform::foundation::Value valueForKey(const std::string& key) const override;

    void didStart();
    void didUpdateInformation();
    void didEnd();

private:
    const std::weak_ptr<VNKActivityManager> manager_;
    const std::string UUID_;
    const bool cancellable_;
    mutable std::mutex mutex_;
    std::string type_;
    std::optional<std::string> title_, subtitle_;
    platform::foundation::Dictionary contextInfo_, responseInfo_;
    int64_t completed_ = 0;
    bool started_ = false, ended_ = false;
};
using VNKActivityPtr = std::shared_ptr<VNKActivity>;

class VNKActivityManagerDelegate {
public:
    virtual ~VNKActivityManagerDelegate() = default;
    virtual void activityManagerActivityDidBegin(VNKActivityManager&, const std::shared_ptr<platform::runtime::Object>&) {}
    virtual void activityManagerActivityDidEnd(VNKActivityManager&, const std::shared_ptr<platform::runtime::Object>&) {}
};

// The server's running activities, learnt from its "ActivityNotification" events and from
// polling "/activities" (at once on activation, every 180 seconds, on foreground and on each
// known connection route). The list lives on the manager's scheduler; begins and ends are
// reported once each, on the main thread.
class VNKActivityManager : public VNKServerActivatableManager {
    VN_CLASS(VNKActivityManager, VNKServerActivatableManager)
    using VNKServerActivatableManager::VNKServerActivatableManager;
    static constexpr double kPollInterval = 180;

    void init() override;
    ~VNKActivityManager() override;

    void setDelegate(std::weak_ptr<VNKActivityManagerDelegate> delegate);
    std::shared_ptr<VNKActivityManagerDelegate> delegate() const;

    // A poll, later, on the scheduler.
    void update();
    std::vector<VNKActivityPtr> allActivities() const;
    VNKActivityPtr activityWithUUID(const std::string& UUID) const;
    // DELETE "/activities/<uuid>"; the activity ends at once, whatever the server answers.
    void cancelActivity(const VNKActivityPtr& activity);
    // One "ActivityNotification" object of the event channel.
    void handleActivityNotification(const platform::foundation::Dictionary& notification);
    std::shared_ptr<platform::dispatch::Timer> timer() const;
    // How many poll answers have been reconciled: the list is the server's as of the newest one
    // (an answer overtaken by a newer one counts, as there is nothing left to apply).
    size_t reconciledPollCount() const { return reconciledPolls_.load(); }

protected:
    void _didBecomeActive() override;
    void _willResignActive() override;

private:
    std::shared_ptr<VNKActivityManager> self() { return std::static_pointer_cast<VNKActivityManager>(shared_from_this()); }
    // What a poll knew when it was sent: answers are compared with the changes made since.
    struct PollTicket {
        uint64_t sequence = 0;
        uint64_t changesAtSend = 0;
    };
    void _update();
    void reconcileWithPollAnswer(const std::vector<platform::foundation::Dictionary>& answer, PollTicket ticket);
    void pollDidFinish(PollTicket ticket);
    // An event or a cancellation touched this activity.
    void noteChange(const std::string& UUID);
    bool changedSince(const std::string& UUID, const PollTicket& ticket) const;
    VNKActivityPtr find(const std::string& UUID) const;
    void _activityDidBegin(const VNKActivityPtr& activity);
    void _activityDidEnd(const VNKActivityPtr& activity);

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VNKActivityManagerDelegate> delegate_;
    // On the scheduler only: the list, and what events and cancellations changed while polls
    // were out (a poll's answer says nothing about what happened after it was sent).
    std::vector<VNKActivityPtr> activities_;
    uint64_t changeCount_ = 0;
    std::map<std::string, uint64_t> changedAt_;
    uint64_t pollsSent_ = 0;
    uint64_t newestReconciledPoll_ = 0;
    std::map<uint64_t, uint64_t> pollsOut_;  // sequence → change count at send, of the polls still out
    std::atomic<size_t> reconciledPolls_{0};
    mutable std::mutex timerMutex_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    platform::runtime::ObservationToken routeObservation_;
    platform::foundation::NotificationToken foregroundObservation_;
};

class VNKActivityController;
class VNKActivityControllerDelegate {
public:
    virtual ~VNKActivityControllerDelegate() = default;
    virtual void activityControllerActivityDidUpdateInformation(VNKActivityController&) {}
    virtual void activityControllerActivityProgressDidChange(VNKActivityController&) {}
    virtual void activityControllerActivityDidEnd(VNKActivityController&) {}
};

// Turns one activity's notifications and progress into delegate calls.
class VNKActivityController : public platform::runtime::Object {
    VN_CLASS(VNKActivityController, Object)
    explicit VNKActivityController(VNKActivityPtr activity) : activity_(std::move(activity)) {}
    void init() override;

    const VNKActivityPtr& activity() const { return activity_; }
    void setDelegate(std::weak_ptr<VNKActivityControllerDelegate> delegate);
    std::shared_ptr<VNKActivityControllerDelegate> delegate() const;
    bool activityIsCancellable() const { return activity_ && activity_->isCancellable(); }
    void cancelActivity() {
        if (activity_) activity_->cancel();
    }

private:
    const VNKActivityPtr activity_;
    mutable std::mutex mutex_;
    std::weak_ptr<VNKActivityControllerDelegate> delegate_;
    platform::foundation::NotificationToken updateObservation_, endObservation_;
    platform::runtime::ObservationToken progressObservation_;
};

class VNKMediaProviderModel;
class VNKMediaProviderContentSection;
class VNKServerSettingModel;
class VNKContainer;

// The content of one media provider of a server (live TV, podcasts, news): a content source whose
// features, paths, token and sections come from the provider's own description. Its container
// requests carry the provider's token; raw tasks and images go with the server's identity.
// What reads the provider's description is built with the content services
// (kit/content/VNKMediaProviders.cpp); a source made from bare protocols (no description) answers
// only those.
class VNKMediaProviderContentSource : public VNKServerContentSource {
    VN_CLASS(VNKMediaProviderContentSource, VNKServerContentSource)
    explicit VNKMediaProviderContentSource(std::vector<int64_t> protocols = {})
        : VNKServerContentSource(std::weak_ptr<VNKServerDevice>()), protocols_(std::move(protocols)) {}
    // The source of a listed provider: the server of the source whose answer listed it.
    VNKMediaProviderContentSource(std::shared_ptr<VNKMediaProviderModel> model, std::weak_ptr<VNKServerDevice> server);
    void init() override;

    const std::shared_ptr<VNKMediaProviderModel>& mediaProviderModel() const { return model_; }
    const std::vector<std::shared_ptr<VNKMediaProviderContentSection>>& sections() const { return sections_; }

    int64_t type() const override { return VNKContentSourceTypeMediaProvider; }
    std::string identifier() const override;
    std::optional<std::string> name() const override;
    std::optional<std::string> token() const override;
    std::optional<std::string> baseURLString() const override;
    std::optional<std::string> iconURLString() const override;
    bool providesProtocol(int64_t protocol) const override;
    bool supportsFeature(int64_t feature) const override;
    std::string pathForFeature(int64_t feature) const override;
    std::optional<std::string> pathForActionFeature(int64_t feature, bool reverse) const override;
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;

    // Every container request with the provider's token.
    VNKNetworkTaskPtr containerWithMethodURLRequestModifier(const std::string& method, const std::string& path,
                                                            std::optional<platform::foundation::Dictionary> parameters,
                                                            VNKNetworkTask::RequestModifier requestModifier,
                                                            ContainerCompletion completion) override;
    // Sets "X-Vorn-Token" to the provider's token when it has one and the request goes to the
    // provider's own origin: its base URL's, or its server's when it has none.
    void overrideTokenForRequest(platform::net::URLRequest& request) const;
    // The same for a request of `path`, a path relative to the server going there without a check.
    VNKNetworkTask::RequestModifier tokenModifierForPath(const std::string& path) const;

    // Settings of the provider, each bound to this source; more are fetched once when the
    // settings feature says there are more.
    std::vector<std::shared_ptr<VNKServerSettingModel>> settings();
    void copySettings(const std::vector<std::shared_ptr<VNKServerSettingModel>>& settings);
    void loadAdditionalSettingsIfNeeded();
    bool loadedAdditionalSettings() const;
    bool onboardingComplete() const;
    void setOnboardingComplete(bool complete);
    std::optional<std::string> onboardingSummary() const;

    std::string hubsBaseURLString() const { return ""; }
    std::string librariesBaseURLString() const { return ""; }
    std::string playQueuesBaseURLString() const;
    std::string timelineBaseURLString() const;
    std::string searchBaseURLString() const;
    bool supportsPlayQueueGeneration() const;

private:
    void configureSections();
    std::shared_ptr<VNKServerContentSource> serverAnswer() const;
    bool requestGoesToProvider(const platform::net::URLRequest& request) const;

    const std::vector<int64_t> protocols_;
    std::shared_ptr<VNKMediaProviderModel> model_;
    std::vector<std::shared_ptr<VNKMediaProviderContentSection>> sections_;
    mutable std::mutex settingsMutex_;
    std::optional<std::vector<std::shared_ptr<VNKServerSettingModel>>> copiedSettings_;
    bool loadedAdditionalSettings_ = false;
};
using VNKMediaProviderContentSourcePtr = std::shared_ptr<VNKMediaProviderContentSource>;

// The server's media providers, from "/media/providers": only those the account may use, the
// ones served elsewhere fetched from their own base URL. The list is key-value observable under
// "mediaProviderContentSources". Loads run on the manager's scheduler once the server has a
// route; the list changes on the main thread.
class VNKMediaProviderManager : public VNKServerActivatableManager {
    VN_CLASS(VNKMediaProviderManager, VNKServerActivatableManager)
    using VNKServerActivatableManager::VNKServerActivatableManager;

    // The rollout flags of the providers the account may use.
    static void setPodcastsProviderEnabled(bool enabled);
    static void setNewsProviderEnabled(bool enabled);
    static bool podcastsProviderEnabled();
    static bool newsProviderEnabled();

    void init() override;

    std::vector<VNKMediaProviderContentSourcePtr> mediaProviderContentSources() const;
    void setMediaProviderContentSources(std::vector<VNKMediaProviderContentSourcePtr> sources);
    std::shared_ptr<VNKContainer> container() const;
    VNKMediaProviderContentSourcePtr selectedMediaProvider() const;
    void setSelectedMediaProvider(VNKMediaProviderContentSourcePtr provider);

    // Loads the list now, on the scheduler (waits for the scheduler, not for the answer).
    void update();
    // Rebuilds the list from an answer (nothing: empties it). Main thread.
    void resolveMediaProvidersWithContainer(const std::shared_ptr<VNKContainer>& container);

protected:
    void _didBecomeActive() override { _update(); }
    void _willResignActive() override;

private:
    std::shared_ptr<VNKMediaProviderManager> self() { return std::static_pointer_cast<VNKMediaProviderManager>(shared_from_this()); }
    void _update();
    void _updateMediaProviders();
    void fetchRemoteProvider(const std::shared_ptr<VNKMediaProviderModel>& listed);
    void appendRemoteProvider(const std::shared_ptr<VNKMediaProviderModel>& model);
    void setContainer(std::shared_ptr<VNKContainer> container);

    mutable std::mutex sourcesMutex_;
    std::vector<VNKMediaProviderContentSourcePtr> sources_;
    std::shared_ptr<VNKContainer> container_;
    VNKMediaProviderContentSourcePtr selected_;
    platform::runtime::ObservationToken routeObservation_;  // on the scheduler only
    // Counts the provider-list loads and rests; only the latest load's answer becomes the list.
    std::atomic<uint64_t> providerLists_{0};
};

class VNKMediaGrabOperationModel;
class VNKMediaSubscriptionScheduleManager;

// Posted by a server's schedule manager (the object) after its operations changed, or to redraw
// recording progress; always on the main thread.
inline const std::string VNKMediaSubscriptionScheduleManagerDidUpdate = "VNKMediaSubscriptionScheduleManagerDidUpdate";

// The server's recording schedule: the scheduled grab operations of
// "/media/subscriptions/scheduled", earliest first, refreshed on activation, when recordings
// begin or end, when the server has processed subscriptions, and on demand. At most one request
// is in flight: a newer update replaces the older one. State lives on the scheduler. Items read
// it through VNKServer::mediaSubscriptionScheduleManager(). What reads the answers is built with
// the content services (kit/content/VNKMediaSubscriptionSchedule.cpp).
class VNKMediaSubscriptionScheduleActivation : public VNKServerActivatableManager, public VNKActivityControllerDelegate {
    VN_CLASS(VNKMediaSubscriptionScheduleActivation, VNKServerActivatableManager)
    using VNKServerActivatableManager::VNKServerActivatableManager;

    void init() override;

    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const;
    std::shared_ptr<VNKContainer> container() const;
    void update();
    void serverActivityDidBegin(const VNKActivityPtr& activity);
    void serverActivityDidEnd(const VNKActivityPtr& activity);
    void activityControllerActivityProgressDidChange(VNKActivityController& controller) override;
    // The schedule as an item reads it.
    std::shared_ptr<VNKMediaSubscriptionScheduleManager> scheduleManager();

protected:
    void _didBecomeActive() override { _update(); }
    void _willResignActive() override;

private:
    std::shared_ptr<VNKMediaSubscriptionScheduleActivation> self() {
        return std::static_pointer_cast<VNKMediaSubscriptionScheduleActivation>(shared_from_this());
    }
    void _update();
    void setOperationsFromContainer(const std::shared_ptr<VNKContainer>& container);
    void postDidUpdate();

    // On the scheduler only.
    std::shared_ptr<VNKContainer> container_;
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations_;
    VNKNetworkTaskPtr updateTask_;
    std::map<std::string, std::shared_ptr<VNKActivityController>> activityControllers_;

    std::mutex viewMutex_;
    std::shared_ptr<VNKMediaSubscriptionScheduleManager> view_;
    platform::foundation::NotificationToken beginObservation_, endObservation_;
};
