#include "kit/accounts/VNKServerClaimController.h"

#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKURLRedaction.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

// By name: the response serializer picks the class for the token paths by name.
VNK_MODEL_REGISTER_BY_NAME(VNKTokenContainer);

void VNKTokenContainer::declareProperties(VNKModelPropertyList& list) { list.add("token", &VNKTokenContainer::token); }

namespace {

constexpr const char* kClaimTokenPath = "/api/claim/token";

// The answer read the way the account service's containers are read for this path.
VNKResponseObject claimTokenAnswerOf(const VNKResponseObject& object) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
    if (!xml) return object;
    auto URL = platform::foundation::URL::URLWithString(kClaimTokenPath);
    auto container = URL ? VNKContainerResponseSerializer::containerFromXMLDocumentURL(xml->document, *URL) : nullptr;
    return container ? VNKResponseObject(container) : object;
}

std::string serverName(const std::shared_ptr<VNKServerDevice>& server) {
    auto name = server ? server->name() : std::nullopt;
    return name.value_or("(null)");
}

}  // namespace

void VNKServerClaimController::requestClaimTokenWithCompletionBlock(TokenCompletion completion) {
    auto self = std::static_pointer_cast<VNKServerClaimController>(shared_from_this());
    // Through the cloud's content source: the account token rides along and its 401/503 notices still fire.
    cloud_->defaultContentSource()->containerWithPath(
        kClaimTokenPath, std::nullopt,
        [self, completion = std::move(completion)](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
            if (error) {
                VN_LOG_ERROR("Could not request claim token: " + error->description());
                if (completion) completion(std::nullopt, error);
                return;
            }
            auto answer = claimTokenAnswerOf(object);
            auto container = std::dynamic_pointer_cast<VNKTokenContainer>(answer);
            if (container && container->token) {
                if (completion) completion(container->token, nullptr);
                return;
            }
            std::string type = answer ? answer->className() : "(null)";
            auto parseError = platform::Error::make(
                self->className(), 1,
                Dictionary{{platform::LocalizedDescriptionKey, Value("Couldn't parse token container of type " + type)}});
            VN_LOG_ERROR(parseError->localizedDescription());
            if (completion) completion(std::nullopt, parseError);
        });
}

void VNKServerClaimController::claimServerCompletionBlock(const std::shared_ptr<VNKServerDevice>& server, ClaimCompletion completion) {
    VN_LOG_INFO("Attempting to claim server " + serverName(server));
    auto self = std::static_pointer_cast<VNKServerClaimController>(shared_from_this());
    const int64_t claimant = signedInAccount();
    requestClaimTokenWithCompletionBlock(
        [self, server, claimant, completion = std::move(completion)](const std::optional<std::string>& token, const ErrorPtr& error) {
            if (error) {
                VN_LOG_ERROR("Couldn't get claim token: " + error->description());
                if (completion) completion(error);
                return;
            }
            // The token joins the server to the account that asked for it: after a sign-out or a
            // switch of account meanwhile, the server would go to the account that left, and the
            // one signed in now would be told it was claimed.
            if (self->signedInAccount() != claimant) {
                auto changed = platform::Error::make(
                    self->className(), 2,
                    Dictionary{{platform::LocalizedDescriptionKey, Value("The account changed while the server was being claimed")}});
                VN_LOG_ERROR("Couldn't claim server: " + changed->localizedDescription());
                if (completion) completion(changed);
                return;
            }
            server->POST("/myvorn/claim", Dictionary{{"token", Value(*token)}},
                         [self, server, completion](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr& error) {
                             if (error) {
                                 self->submitEvent("client:claimServerFailure");
                                 // A transport error names the failing URL, whose query holds the claim token.
                                 VN_LOG_ERROR("Couldn't claim server: " + vnk_redactedURLString(error->description()));
                                 if (completion) completion(error);
                                 return;
                             }
                             self->submitEvent("client:claimServer");
                             // The owner and claimability are facts of the root container, read again by the retest.
                             if (const auto& manager = server->connectionManager())
                                 manager->revalidateConnectionWithCompletionHandler(nullptr);
                             VN_LOG_INFO("Server " + serverName(server) + " claimed successfully!");
                             if (completion) completion(nullptr);
                         });
        });
}

int64_t VNKServerClaimController::signedInAccount() const {
    auto controller = cloud_ ? cloud_->accountController() : nullptr;
    auto account = controller ? controller->account() : nullptr;
    return account ? account->iden : 0;
}

void VNKServerClaimController::submitEvent(const std::string& name) {
    if (auto event = metricsEventWithNameInteractionProperties(name, true, nullptr)) event->submit();
}
