#include "server/runtime/MyVornManager.h"

#include <stdexcept>

#include "server/base/Digest.h"
#include "server/runtime/Crypto.h"
#include "server/runtime/DeviceCertificate.h"
#include "server/runtime/HttpClient.h"
#include "server/runtime/Log.h"
#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/XmlDocument.h"

namespace vorn::server {

namespace {

constexpr int32_t kAccountTimeout = 90;
// What a log line shows of an answer that did not parse.
constexpr size_t kShownAnswerBytes = 64;

std::mutex gCertificateHostMutex;
CertificateHost* gCertificateHost = nullptr;

// Runs call with the registered host, if any, while it cannot unregister.
template <typename Call>
bool withCertificateHost(Call call) {
    std::lock_guard<std::mutex> lock(gCertificateHostMutex);
    if (!gCertificateHost) return false;
    call(*gCertificateHost);
    return true;
}

std::string cachePath(const std::string& name) {
    std::string directory = getCacheDirectory();
    ensureDirectoryExists(directory);
    return directory + name;
}

// Beside each cached answer, a digest of the token that fetched it (never the token itself).
std::string ownerPath(const std::string& cacheName) { return cachePath(cacheName + ".owner"); }
std::string ownerDigest(const std::string& token) { return CryptoHash(CryptoHash::SHA256, token).getText(); }

bool cacheBelongsTo(const std::string& cacheName, const std::string& owner) {
    if (!fileExists(cachePath(cacheName)) || !fileExists(ownerPath(cacheName))) return false;
    try {
        return readFile(ownerPath(cacheName)) == ownerDigest(owner);
    } catch (const std::exception&) {
        return false;
    }
}

// Control bytes would break the log line apart.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '.';
    return text;
}

}  // namespace

void setCertificateHost(CertificateHost* host) {
    std::lock_guard<std::mutex> lock(gCertificateHostMutex);
    gCertificateHost = host;
}

void clearCertificateHost(CertificateHost* host) {
    std::lock_guard<std::mutex> lock(gCertificateHostMutex);
    if (gCertificateHost == host) gCertificateHost = nullptr;
}

std::string getAccountServiceUrl() { return Preferences::instance()->getString("VornOnlineUrl"); }

std::vector<std::pair<std::string, std::string>> getIdentityHeaders() {
    std::string vendor, device, model;
    getOperatingSystemInfo(vendor, device, model);
    return {
        {"X-Vorn-Client-Identifier", getProcessedMachineIdentifier()},
        {"X-Vorn-Product", "Vorn Media Server"},
        {"X-Vorn-Version", getServerVersion()},
        {"X-Vorn-Provides", "server"},
        {"X-Vorn-Platform", getPlatformName()},
        {"X-Vorn-Platform-Version", getPlatformVersion()},
        {"X-Vorn-Device-Name", getFriendlyName()},
        {"X-Vorn-Device", device},
        {"X-Vorn-Model", model},
        {"X-Vorn-Device-Vendor", vendor},
    };
}

std::shared_ptr<MyVornManager> MyVornManager::instance() {
    static std::shared_ptr<MyVornManager> manager;
    static std::once_flag once;
    std::call_once(once, [] {
        manager.reset(new MyVornManager());
        ServerEventManager* events = ServerEventManager::GetSingleton();
        for (const char* event : {ServerEvents::kServerStartup, ServerEvents::kPreferencesModified, ServerEvents::kReachability,
                                  ServerEvents::kMyVornSignIn, ServerEvents::kMyVornSignOut, ServerEvents::kMyVornAccountUpdated,
                                  ServerEvents::kHttpServerConfigured, ServerEvents::kPubSubStatusChanged})
            events->subscribe(event, manager.get());
    });
    return manager;
}

void MyVornManager::onPreferencesModified(const std::string& key) {
    if (key == "VornOnlineToken") {
        logMessage(LOG_LEVEL_DEBUG, "MyVorn: Got a token poked, let's act on it.");
        refreshAccount();
        return;
    }
    if (key != "secureConnections") return;
    int32_t secure = Preferences::instance()->platformGetInt("secureConnections", 1);
    if (secure == 2) {
        if (!withCertificateHost([](CertificateHost& host) { host.scheduleRemoveCertificate(); })) removeCertificates();
    } else {
        checkCertificate();
    }
    withCertificateHost([secure](CertificateHost& host) { host.setPlainLoopbackOnly(secure == 0); });
}

std::string MyVornManager::getToken() const { return Preferences::instance()->getString("VornOnlineToken"); }

std::string MyVornManager::withoutToken(std::string text) const {
    const std::string token = getToken();
    if (token.empty()) return text;
    const std::string mask(20, 'x');
    for (size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + mask.size()))
        text.replace(pos, token.size(), mask);
    return text;
}

void MyVornManager::refreshAccount() {
    const std::string token = getToken();
    if (token.empty()) return;
    std::string url = getAccountServiceUrl() + "/users/account.xml?auth_token=" + token;
    if (country().empty()) url += "&includeGeolocation=1";
    std::shared_ptr<XmlDocument> document;
    if (!fetchXml(url, document, kAccountCacheName, token)) return;
    // Refreshes of two token writes run side by side: the answer for a token already replaced
    // (or signed out) describes an account the server is no longer linked with.
    if (getToken() != token) {
        logMessage(LOG_LEVEL_DEBUG, "MyVorn: Dropping the account answer of a replaced token.");
        return;
    }
    applyAccount(*document);
    ServerEventManager::GetSingleton()->fireMyVornAccountUpdated();
    checkCertificate();
}

bool MyVornManager::fetchXml(const std::string& url, std::shared_ptr<XmlDocument>& document, const std::string& cacheName) {
    return fetchXml(url, document, cacheName, getToken());
}

bool MyVornManager::fetchXml(const std::string& url, std::shared_ptr<XmlDocument>& document, const std::string& cacheName,
                             const std::string& owner) {
    int64_t status = 0;
    std::string body = httpGet(url, kAccountTimeout, {}, &status, nullptr, true, "");
    bool fromCache = false;
    // Read as unsigned, the transfer library's negative codes count as server errors too. An
    // answer another token fetched is another account's (or no longer this link's): it does not
    // stand in for this one.
    if (static_cast<uint64_t>(status) >= 500 && !cacheName.empty() && cacheBelongsTo(cacheName, owner)) {
        try {
            body = decryptString(readFile(cachePath(cacheName)));
            status = 200;
            fromCache = true;
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "MyVorn: Couldn't read the cached answer %s: %s", cacheName.c_str(), e.what());
        }
    }
    bool result = false;
    if (status == 200) {
        try {
            document = std::make_shared<XmlDocument>(body, false);
            result = true;
        } catch (const std::exception&) {
            // The answer may carry the token or other secrets: only its size and a masked start.
            std::string shown = withoutToken(printable(body.substr(0, kShownAnswerBytes)));
            maskTokens(shown);
            logMessage(LOG_LEVEL_ERROR, "MyVorn: Exception parsing XML from %s: %zu bytes starting with: %s", withoutToken(url).c_str(),
                       body.size(), shown.c_str());
        }
        // The cache holds the linked account's answer; a replaced token's would take its place.
        if (result && !fromCache && !cacheName.empty() && getToken() == owner) {
            // The cache only helps through a later outage; failing to keep it must not cost the answer.
            try {
                // An answer and an owner of two different fetches must never stand side by side:
                // a cache whose owner could not follow it is left without one.
                const std::string encrypted = encryptString(body);
                if (writeFileAtomically(ownerPath(cacheName), ownerDigest(owner)) && !writeFileAtomically(cachePath(cacheName), encrypted))
                    FileUtils::deleteFile(ownerPath(cacheName));
            } catch (const std::exception& e) {
                logMessage(LOG_LEVEL_ERROR, "MyVorn: Couldn't cache the answer in %s: %s", cacheName.c_str(), e.what());
            }
        }
    } else {
        logMessage(LOG_LEVEL_ERROR, "MyVorn: Error %ld requesting XML from: %s\n", static_cast<long>(status), withoutToken(url).c_str());
    }
    if (status == 401 || (status == 422 && url.find("account.xml") != std::string::npos)) {
        // Refreshes of two token writes run side by side: the refusal of a token already replaced
        // says nothing of the link the server has now, and must not undo it.
        if (getToken() != owner) {
            logMessage(LOG_LEVEL_DEBUG, "MyVorn: A replaced token was refused, keeping the current one.");
            return result;
        }
        logMessage(LOG_LEVEL_WARN, "MyVorn: Token was invalid, resetting security.");
        resetSecurity();
    }
    return result;
}

void MyVornManager::applyAccount(const XmlDocument& document) {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    XmlNodeList users = document.findNodes("/user");
    if (users.empty()) return;
    const XmlNodePtr& user = users.front();
    username_ = user->getAttribute("username");
    email_ = user->getAttribute("email");
    accountId_ = user->getIntAttribute("id", 0);
    auto present = [&](const char* name) { return !document.findNodes(std::string("@") + name, user).empty(); };
    if (present("certificateVersion")) certificateVersion_ = user->getIntAttribute("certificateVersion", 0);
    Preferences* preferences = Preferences::instance();
    preferences->platformSetString("VornOnlineUsername", username_);
    preferences->platformSetString("VornOnlineMail", email_);
    bool home = user->getAttribute("home") == "1";
    if (preferences->platformGetBool("VornOnlineHome", false) != home) preferences->platformSetBool("VornOnlineHome", home);
    if (present("country")) country_ = user->getAttribute("country");
}

void MyVornManager::resetSecurity() {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    Preferences* preferences = Preferences::instance();
    preferences->platformSetString("VornOnlineToken", "");
    if (preferences->getBool("VornOnlineHome")) preferences->platformSetBool("VornOnlineHome", false);
    removeCertificates();
    // The cached answer belongs to the refused token; no later outage may bring it back.
    for (const std::string& path : {cachePath(kAccountCacheName), ownerPath(kAccountCacheName)})
        if (fileExists(path)) FileUtils::deleteFile(path);
    ServerEventManager::GetSingleton()->fireMyVornSignOut();
}

std::string MyVornManager::certificatePath() { return cachePath("certificate.p12"); }
std::string MyVornManager::caCertificatePath() { return cachePath("ca.crt"); }
bool MyVornManager::hasCertificate() { return fileExists(certificatePath()) && fileExists(caCertificatePath()); }

void MyVornManager::removeCertificates() {
    for (const std::string& path : {certificatePath(), caCertificatePath()})
        if (fileExists(path)) FileUtils::deleteFile(path);
}

void MyVornManager::checkCertificate() {
    Preferences* preferences = Preferences::instance();
    if (preferences->platformGetInt("secureConnections", 1) == 2) return;
    const int32_t version = certificateVersion();
    if (version != preferences->getInt("CertificateVersion")) {
        logMessage(LOG_LEVEL_DEBUG, "CERT: Version mismatch, fetching a new one.");
    } else if (!hasCertificate()) {
        logMessage(LOG_LEVEL_DEBUG, "CERT: Certificate or intermediate did not exist.");
    } else if (authorityPending_) {
        logMessage(LOG_LEVEL_DEBUG, "CERT: The intermediate of the stored certificate did not arrive, fetching both again.");
    } else {
        CertificateBundle bundle;
        if (!bundle.load(certificatePath(), certificateBundlePassword())) {
            logMessage(LOG_LEVEL_DEBUG, "CERT: Unable to parse existing certificate.");
        } else {
            bool soon = bundle.expiresWithin(kRenewalMargin);
            logMessage(LOG_LEVEL_DEBUG, "CERT: Certificate does%s expire soon.", soon ? "" : " not");
            if (!soon) return;
        }
    }

    const std::string base = getAccountServiceUrl() + "/devices/" + getProcessedMachineIdentifier();
    const std::string query = "?version=" + std::to_string(version) + "&X-Vorn-Token=" + getToken();
    const HttpHeaders headers = getIdentityHeaders();
    int64_t status = 0;
    HttpHeaders answerHeaders;
    std::string certificate = httpPost(base + "/certificate" + query, "", kAccountTimeout, headers, &status, &answerHeaders, true, "");
    if (!isHttpSuccess(status)) {
        logMessage(LOG_LEVEL_ERROR, "CERT: Could not fetch certificate from the cloud: %d", static_cast<int>(status));
        return;
    }
    // A file that could not be stored must leave the version behind, or no check would fetch it again.
    if (!writeFileAtomically(certificatePath(), certificate)) {
        logMessage(LOG_LEVEL_ERROR, "CERT: Couldn't store the certificate in %s", certificatePath().c_str());
        return;
    }
    authorityPending_ = true;
    std::string authority = httpGet(base + "/certificate/authority" + query, kAccountTimeout, headers, &status, &answerHeaders, true, "");
    if (!isHttpSuccess(status)) {
        // The stored version stays behind, so the next check fetches both again.
        logMessage(LOG_LEVEL_ERROR, "CERT: Couldn't download intermediate CA: %d", static_cast<int>(status));
        return;
    }
    if (!writeFileAtomically(caCertificatePath(), authority)) {
        logMessage(LOG_LEVEL_ERROR, "CERT: Couldn't store the intermediate CA in %s", caCertificatePath().c_str());
        return;
    }
    authorityPending_ = false;
    preferences->platformSetInt("CertificateVersion", version);
    withCertificateHost([](CertificateHost& host) { host.scheduleInstallCertificate(); });
}

std::string MyVornManager::getTokenForAccount(int32_t accountId) {
    if (accountId == 0) return "";
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    if (accountId == 1 || accountId == accountId_) return getToken();
    auto found = accountTokens_.find(accountId);
    return found == accountTokens_.end() ? "" : found->second;
}

std::string MyVornManager::getRestrictionFilter(int32_t accountId, int32_t metadataType) {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    auto account = restrictionFilters_.find(accountId);
    if (account == restrictionFilters_.end()) return "";
    auto filter = account->second.find(metadataType);
    return filter == account->second.end() ? "" : filter->second;
}

int32_t MyVornManager::accountId() const {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    return accountId_;
}
std::string MyVornManager::username() const {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    return username_;
}
std::string MyVornManager::email() const {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    return email_;
}
std::string MyVornManager::country() const {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    return country_;
}
int32_t MyVornManager::certificateVersion() const {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    return certificateVersion_;
}

void MyVornManager::resetForTests() {
    std::lock_guard<std::recursive_mutex> lock(accountLock_);
    accountId_ = -1;
    username_.clear();
    email_.clear();
    country_.clear();
    certificateVersion_ = 1;
    authorityPending_ = false;
    accountTokens_.clear();
    restrictionFilters_.clear();
}

}  // namespace vorn::server
