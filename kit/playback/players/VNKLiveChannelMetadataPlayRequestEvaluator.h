#pragma once
// Playing a live TV channel: the server first tunes the channel on its (first) DVR and answers
// with the media subscription whose grab operation is the live session; that becomes a live
// play-queue request. When every tuner is busy, the operations that hold them go to the conflict
// handler of the request's media selection options through a resolver: cancel one (and the
// evaluation runs again) or give up. Everything runs on the main thread.

#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/dispatch/RunLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;
class VNKMediaGrabOperationModel;
class VNKMetadataPlayRequest;
class VNKLiveChannelPlaybackConflictResolver;

inline const std::string VNKLiveChannelMetadataPlayRequestEvaluatorErrorDomain = "VNKLiveChannelMetadataPlayRequestEvaluator";
// The user gave up a tuner conflict: the play ends here.
constexpr int64_t VNKLiveChannelMetadataPlayRequestEvaluatorErrorConflictAbandoned = -4;

class VNKLiveChannelPlaybackConflictResolverDelegate {
public:
    virtual ~VNKLiveChannelPlaybackConflictResolverDelegate() = default;
    virtual void liveChannelPlaybackConflictResolverDidUpdateTimeRemaining(VNKLiveChannelPlaybackConflictResolver&) {}
    virtual void liveChannelPlaybackConflictResolverDidTimeOut(VNKLiveChannelPlaybackConflictResolver&) {}
};

class VNKLiveChannelPlaybackConflictResolver : public platform::runtime::Object {
    VN_CLASS(VNKLiveChannelPlaybackConflictResolver, Object)

    using ResolutionHandler = std::function<void(bool resolved)>;
    using Operations = std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>;

    VNKLiveChannelPlaybackConflictResolver(std::shared_ptr<VNKContentSource> contentSource, Operations conflictingOperations,
                                           ResolutionHandler resolutionHandler);
    void init() override;
    ~VNKLiveChannelPlaybackConflictResolver() override;

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const Operations& conflictingOperations() const { return conflictingOperations_; }
    // The earliest begin, among the conflicting operations, still in the future.
    const std::optional<platform::foundation::Date>& timeoutDate() const { return timeoutDate_; }
    const std::shared_ptr<platform::dispatch::Timer>& timer() const { return timer_; }
    bool isResolved() const { return resolved_; }
    bool isFuture() const { return timeoutDate_.has_value(); }
    double timeRemainingUntilTimeout() const;
    std::shared_ptr<VNKLiveChannelPlaybackConflictResolverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKLiveChannelPlaybackConflictResolverDelegate> delegate) { delegate_ = std::move(delegate); }

    // DELETE of the operation's key; on success the handler hears YES.
    void resolveByCancellingOperationWithCompletionHandler(const std::shared_ptr<VNKMediaGrabOperationModel>& operation,
                                                           std::function<void(const platform::ErrorPtr&)> completion);
    // The handler hears NO.
    void ignoreConflictsWithCompletionHandler(std::function<void()> completion);

    void invalidateTimer();
    void notifyDelegate();

private:
    void configureTimer();

    const std::shared_ptr<VNKContentSource> contentSource_;
    const Operations conflictingOperations_;
    ResolutionHandler resolutionHandler_;
    std::optional<platform::foundation::Date> timeoutDate_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    bool resolved_ = false;
    bool finished_ = false;
    std::weak_ptr<VNKLiveChannelPlaybackConflictResolverDelegate> delegate_;
};

class VNKLiveChannelMetadataPlayRequestEvaluator : public platform::runtime::Object, public VNKPlayRequestEvaluator {
    VN_CLASS(VNKLiveChannelMetadataPlayRequestEvaluator, Object)

    explicit VNKLiveChannelMetadataPlayRequestEvaluator(std::shared_ptr<VNKMetadataPlayRequest> playRequest);
    const std::shared_ptr<VNKMetadataPlayRequest>& playRequest() const { return playRequest_; }

    void evaluateWithCompletionHandler(Completion completion) override;
    void endEvaluationWithPlayRequestErrorCompletionHandler(const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error,
                                                            const Completion& completion);

private:
    std::shared_ptr<VNKLiveChannelMetadataPlayRequestEvaluator> self() {
        return std::static_pointer_cast<VNKLiveChannelMetadataPlayRequestEvaluator>(shared_from_this());
    }
    const std::shared_ptr<VNKMetadataPlayRequest> playRequest_;
};

// The evaluator makers with the live-channel one added.
VNKPlayRequestEvaluatorFactory::Makers VNKLiveChannelPlayRequestEvaluatorMakers(VNKPlayRequestEvaluatorFactory::Makers makers);
