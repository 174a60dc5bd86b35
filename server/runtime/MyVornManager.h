#pragma once
// The link between this server and a user's account at the account service. The token lives
// in the preference "VornOnlineToken"; writing it refreshes the account (its facts go into
// preferences and an encrypted cache file), a refusal of the token unlinks the account, and
// every refresh makes sure the server holds a current device certificate for TLS.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/runtime/CertificateHost.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

class XmlDocument;

// The headers that identify this server to the account service, in their fixed order.
std::vector<std::pair<std::string, std::string>> getIdentityHeaders();
std::string getAccountServiceUrl();

class MyVornManager : public IServerEventSink, public std::enable_shared_from_this<MyVornManager> {
public:
    static constexpr const char* kAccountCacheName = "CloudAccount.dat";
    // A certificate whose validity ends sooner than this is renewed.
    static constexpr int64_t kRenewalMargin = 14 * 24 * 3600;

    // The process-wide manager; it hears preference changes from its first call on.
    static std::shared_ptr<MyVornManager> instance();

    void onPreferencesModified(const std::string& key) override;

    std::string getToken() const;
    void refreshAccount();
    // One account-service GET; a server error or no answer falls back to the cache file when
    // cacheName is set. Only 2xx answers are cached.
    bool fetchXml(const std::string& url, std::shared_ptr<XmlDocument>& document, const std::string& cacheName);
    // The same, for the account that owner (the token the URL carries) names: a cached answer
    // stands in only for the token it was fetched with, and a refusal unlinks only while that
    // token is still the linked one.
    bool fetchXml(const std::string& url, std::shared_ptr<XmlDocument>& document, const std::string& cacheName, const std::string& owner);
    // Unlinks the account: token, home flag, certificate and cached account go, and the
    // sign-out event fires.
    void resetSecurity();

    static std::string certificatePath();
    static std::string caCertificatePath();
    static bool hasCertificate();
    static void removeCertificates();
    // Fetches a new certificate and its authority when the stored one is missing, unreadable,
    // of another version or close to its end.
    void checkCertificate();

    std::string getTokenForAccount(int32_t accountId);
    std::string getRestrictionFilter(int32_t accountId, int32_t metadataType);

    int32_t accountId() const;
    std::string username() const;
    std::string email() const;
    std::string country() const;
    int32_t certificateVersion() const;

    // Back to the state of a new manager; only for tests, with no refresh running.
    void resetForTests();

private:
    MyVornManager() = default;
    void applyAccount(const XmlDocument& document);
    // The text with every occurrence of the current token replaced, for log lines.
    std::string withoutToken(std::string text) const;

    mutable std::recursive_mutex accountLock_;
    int32_t accountId_ = -1;
    std::string username_;
    std::string email_;
    std::string country_;
    int32_t certificateVersion_ = 1;
    // A fetched bundle is on disk but its authority never followed. Such a bundle reads as valid
    // and not due, so without this mark no later check would fetch the authority again nor have
    // the running HTTP server install the new pair: it would serve the old certificate past its end.
    std::atomic<bool> authorityPending_{false};
    // Shared users' access tokens and content filters; nothing in this server fills them.
    std::map<int32_t, std::string> accountTokens_;
    std::map<int32_t, std::map<int32_t, std::string>> restrictionFilters_;
};

}  // namespace vorn::server
