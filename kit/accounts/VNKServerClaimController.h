#pragma once
// Links a server that nobody owns yet to the signed-in account: a one-time claim token from the
// account service goes to the server, which registers itself under that account. Each claim
// stands alone, so the controller keeps nothing but the account service.

#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/model/VNKContainer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerDevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The answer to a token request: a container whose only fact is the token.
class VNKTokenContainer : public VNKContainer {
    VNK_MODEL(VNKTokenContainer, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);

    std::optional<std::string> token;
};

class VNKServerClaimController : public platform::runtime::Object, public VNKMetricsParticipant {
    VN_CLASS(VNKServerClaimController, Object)
    using TokenCompletion = std::function<void(const std::optional<std::string>& token, const platform::ErrorPtr& error)>;
    using ClaimCompletion = std::function<void(const platform::ErrorPtr& error)>;

    explicit VNKServerClaimController(std::shared_ptr<VNKCloudDevice> cloud) : cloud_(std::move(cloud)) {}
    const std::shared_ptr<VNKCloudDevice>& cloud() const { return cloud_; }

    // Exactly one call of the completion, with a token or an error.
    void requestClaimTokenWithCompletionBlock(TokenCompletion completion);
    // Exactly one call of the completion: nothing on success, else the first error met.
    void claimServerCompletionBlock(const std::shared_ptr<VNKServerDevice>& server, ClaimCompletion completion);

private:
    void submitEvent(const std::string& name);
    // The account the claim is made for (0: none signed in).
    int64_t signedInAccount() const;

    const std::shared_ptr<VNKCloudDevice> cloud_;
};
