#pragma once
// Turns "play this item as seen in this list" into a request a player can load: a playlist queue
// for a playlist or an entry of one, a server queue from a library URI for a library item on a
// server that builds queues, else a queue built on the device from the list.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKContainer;
class VNKContentSource;
class VNKLibrary;
class VNKLibraryManager;
class VNKMetadata;
class VNKMetadataPlayRequest;

inline const std::string VNKMetadataPlayRequestEvaluatorErrorDomain = "VNKMetadataPlayRequestEvaluator";

class VNKMetadataPlayRequestEvaluator : public platform::runtime::Object, public VNKPlayRequestEvaluator, public VNKSettingsParticipant {
    VN_CLASS(VNKMetadataPlayRequestEvaluator, Object)

    using RequestCompletion = VNKPlayRequestEvaluator::Completion;
    using UUIDCompletion = std::function<void(const std::optional<std::string>& UUID)>;
    using LibraryCompletion = std::function<void(const std::shared_ptr<VNKLibrary>& library)>;
    using ContentTypeCompletion = std::function<void(const std::optional<std::string>& UUID, int64_t contentType)>;
    // The trailers to play before a movie started from its beginning; the playback setting when unset.
    using TrailerCountSource = std::function<uint64_t()>;

    VNKMetadataPlayRequestEvaluator(std::shared_ptr<VNKLibraryManager> libraryManager, std::shared_ptr<VNKMetadataPlayRequest> playRequest,
                                    TrailerCountSource trailerCount = nullptr);

    const std::shared_ptr<VNKLibraryManager>& libraryManager() const { return libraryManager_; }
    const std::shared_ptr<VNKMetadataPlayRequest>& playRequest() const { return playRequest_; }
    std::shared_ptr<VNKContentSource> contentSource() const;
    std::shared_ptr<VNKContainer> container() const;
    std::shared_ptr<VNKMetadata> metadata() const;
    uint64_t trailerCount();
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override;

    void evaluateWithCompletionHandler(Completion completion) override;

    bool isPlaylistPlayRequest() const;
    void resolvePlaylistPlayRequestWithCompletionHandler(RequestCompletion completion);
    void resolveVirtualPlayRequestWithCompletionHandler(RequestCompletion completion);
    void resolveLibraryUUIDContentTypeWithCompletionHandler(const std::optional<std::string>& UUID, int64_t contentType,
                                                            ContentTypeCompletion completion);
    void resolveLibraryUUIDWithCompletionHandler(const std::optional<std::string>& UUID, UUIDCompletion completion);
    void retrieveLibraryWithUUIDCompletionHandler(const std::string& UUID, LibraryCompletion completion);
    void endEvaluationWithPlayRequestError(const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error,
                                           const RequestCompletion& completion);

private:
    std::shared_ptr<VNKMetadataPlayRequestEvaluator> self() {
        return std::static_pointer_cast<VNKMetadataPlayRequestEvaluator>(shared_from_this());
    }
    void resolveLibraryURIPlayRequestWithCompletionHandler(RequestCompletion completion);

    std::shared_ptr<VNKLibraryManager> libraryManager_;
    std::shared_ptr<VNKMetadataPlayRequest> playRequest_;
    TrailerCountSource trailerCount_;
};

// Plays everything a content controller lists, from a server queue built from the list's URI.
class VNKContentControllerPlayRequestEvaluator : public platform::runtime::Object, public VNKPlayRequestEvaluator {
    VN_CLASS(VNKContentControllerPlayRequestEvaluator, Object)

    VNKContentControllerPlayRequestEvaluator(std::shared_ptr<VNKURIGenerator> URIGenerator,
                                             std::shared_ptr<VNKContentControllerPlayRequest> playRequest)
        : URIGenerator_(std::move(URIGenerator)), playRequest_(std::move(playRequest)) {}

    const std::shared_ptr<VNKURIGenerator>& URIGenerator() const { return URIGenerator_; }
    const std::shared_ptr<VNKContentControllerPlayRequest>& playRequest() const { return playRequest_; }
    // Answers at once and ignores cancellation: the evaluation has nothing to wait for.
    void evaluateWithCompletionHandler(Completion completion) override;

private:
    std::shared_ptr<VNKURIGenerator> URIGenerator_;
    std::shared_ptr<VNKContentControllerPlayRequest> playRequest_;
};

// The makers the evaluator factory uses for item and content-controller requests.
VNKPlayRequestEvaluatorFactory::Makers VNKPlayRequestEvaluatorMakers(VNKPlayRequestEvaluatorFactory::Makers makers = {});
