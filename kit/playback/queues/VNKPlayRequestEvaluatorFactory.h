#pragma once
// Turns what the user chose (an item, a content controller) into a request a player can play
// directly: the factory picks the evaluator for a request, the evaluator does the work. The
// evaluators of items, content controllers and live channels are made by the makers the app
// hands over, so this floor does not depend on them.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>

class VNKContentControllerPlayRequest;
class VNKLibraryManager;
class VNKMetadataPlayRequest;
class VNKPlayRequest;
class VNKPlayRequestEvaluator;
class VNKURIGenerator;

class VNKPlayRequestEvaluatorDelegate {
public:
    virtual ~VNKPlayRequestEvaluatorDelegate() = default;
    virtual void playRequestEvaluatorWillBeginEvaluation(VNKPlayRequestEvaluator&) {}
    virtual void playRequestEvaluatorDidEndEvaluationWithPlayRequestError(VNKPlayRequestEvaluator&, const std::shared_ptr<VNKPlayRequest>&,
                                                                          const platform::ErrorPtr&) {}
};

class VNKPlayRequestEvaluator {
public:
    using Completion = std::function<void(const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error)>;
    virtual ~VNKPlayRequestEvaluator() = default;
    virtual void evaluateWithCompletionHandler(Completion completion) = 0;
    virtual void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    void setCancelled(bool cancelled) { cancelled_ = cancelled; }
    std::shared_ptr<VNKPlayRequestEvaluatorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlayRequestEvaluatorDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    bool cancelled_ = false;
    std::weak_ptr<VNKPlayRequestEvaluatorDelegate> delegate_;
};

class VNKPlayRequestEvaluatorFactory : public platform::runtime::Object {
    VN_CLASS(VNKPlayRequestEvaluatorFactory, Object)

    struct Makers {
        std::function<std::shared_ptr<VNKPlayRequestEvaluator>(const std::shared_ptr<VNKMetadataPlayRequest>&)> liveChannel;
        std::function<std::shared_ptr<VNKPlayRequestEvaluator>(const std::shared_ptr<VNKLibraryManager>&,
                                                               const std::shared_ptr<VNKMetadataPlayRequest>&)>
            metadata;
        std::function<std::shared_ptr<VNKPlayRequestEvaluator>(const std::shared_ptr<VNKURIGenerator>&,
                                                               const std::shared_ptr<VNKContentControllerPlayRequest>&)>
            contentController;
    };

    VNKPlayRequestEvaluatorFactory(std::shared_ptr<VNKLibraryManager> libraryManager, std::shared_ptr<VNKURIGenerator> URIGenerator,
                                   Makers makers = {})
        : libraryManager_(std::move(libraryManager)), URIGenerator_(std::move(URIGenerator)), makers_(std::move(makers)) {}

    const std::shared_ptr<VNKLibraryManager>& libraryManager() const { return libraryManager_; }
    const std::shared_ptr<VNKURIGenerator>& URIGenerator() const { return URIGenerator_; }
    void setMakers(Makers makers) { makers_ = std::move(makers); }

    // A new evaluator, not yet started; null for a request no evaluator takes.
    std::shared_ptr<VNKPlayRequestEvaluator> evaluatorForPlayRequest(const std::shared_ptr<VNKPlayRequest>& request) const;

private:
    std::shared_ptr<VNKLibraryManager> libraryManager_;
    std::shared_ptr<VNKURIGenerator> URIGenerator_;
    Makers makers_;
};
