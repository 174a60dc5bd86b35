#pragma once
// "MediaContainer" answers of a media server, another one or this server itself over loopback,
// fetched with the headers the server API expects and read into the remote object model. GET
// answers are kept for a short, sliding time in one process-wide cache.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/remote/RemoteObjects.h"
#include "server/runtime/ServerIdentity.h"

namespace vorn::server {

class XmlDocument;
class XmlNode;

// A server reached with the account's own token when the document carries none.
inline constexpr const char* kAccountServerIdentifier = "ffffffffffffffffefffffffffffffffffffffff";

// The base every relative key of a local document is resolved against.
std::string localServerBaseUrl();
// The running server's own address, set by its owner once it listens (tests point local documents
// at their own loopback answerer); empty restores the default.
void setLocalServerBaseUrl(const std::string& baseUrl);

bool isAbsoluteUrl(const std::string& url);
std::string joinUrl(const std::string& base, const std::string& key);
// The text after the first "name=" anywhere in the query, up to the next "&".
std::string queryParameter(const std::string& query, const std::string& name);

// Whoever documents are fetched for: it says which capabilities to announce.
class CapabilityProfile {
public:
    virtual ~CapabilityProfile() = default;
    virtual std::string buildClientCapabilities() const = 0;
};

struct PageRequest {
    int start = 0;
    int size = 0;
};

class RemoteDocument : public std::enable_shared_from_this<RemoteDocument> {
public:
    enum Flags : int { kNoCache = 1, kQuiet = 2, kNoInternalHeader = 4 };

    static std::shared_ptr<RemoteDocument> create(const VornServerInfo& server, std::shared_ptr<const CapabilityProfile> profile,
                                                  int timeout, int flags);

    std::string resolveUrl(const std::string& url, bool addToken) const;
    std::shared_ptr<XmlDocument> fetch(const std::string& url, const PageRequest& page, const std::string& body,
                                       const std::vector<std::pair<std::string, std::string>>* extraHeaders) const;

    VornContainerPtr downloadContainer(const std::string& path);
    VornContainerPtr downloadContainer(const std::string& path, const PageRequest& page);
    VornContainerPtr downloadContainer(const std::string& path, const PageRequest& page, const std::string& body,
                                       const std::vector<std::pair<std::string, std::string>>* extraHeaders);
    bool getDeferredItem(const std::string& key, std::shared_ptr<XmlDocument>& holder, std::shared_ptr<XmlNode>& element);
    // One hop of an indirect media: the document its part's key names, posted to with what the
    // part's "postURL" answers when it has one.
    VornContainerPtr downloadIndirectPart(const VornItemPtr& item, const VornPartPtr& part);
    // The container that describes the real media behind an indirect one; part is its first part.
    VornContainerPtr resolveIndirectItem(const VornItemPtr& item, const VornPartPtr& part);

    static VornItemPtr makeItem(const std::shared_ptr<RemoteDocument>& document, const VornContainerPtr& container, const XmlNode& element);
    // A document for a server an answer named: it never borrows the account's token.
    static std::shared_ptr<RemoteDocument> createNamedByAnswer(const std::string& machineIdentifier, const std::string& host,
                                                               const std::string& port, const std::string& accessToken);

    const VornServerInfo& server() const { return server_; }
    int timeout() const { return timeout_; }
    int flags() const { return flags_; }
    // The token sent to this document's server, empty when there is none.
    std::string token() const;

private:
    RemoteDocument(const VornServerInfo& server, std::shared_ptr<const CapabilityProfile> profile, int timeout, int flags,
                   bool namedByAnswer);
    // Scheme, host and port of the server this document reaches, lower-cased; empty when unknown.
    std::string origin() const;

    VornServerInfo server_;
    std::shared_ptr<const CapabilityProfile> profile_;
    int timeout_;
    int flags_;
    bool namedByAnswer_;
};

using RemoteDocumentPtr = std::shared_ptr<RemoteDocument>;

// Puts the resolved media's parts in place of the indirect media's and copies the resolved
// container's properties the target lacks (target may be null). False when nothing changed.
bool adoptIndirectMedia(const VornContainerPtr& resolved, PropertyContainer* target, const VornMediaPtr& media);

// Parsed GET answers by URL (and header digest), with a lifetime that slides with every hit.
class DocumentCache {
public:
    static DocumentCache& instance();

    std::shared_ptr<XmlDocument> lookup(const std::string& key);
    void store(const std::string& key, const std::shared_ptr<XmlDocument>& document);
    void purgeExpired();

    size_t size();
    void clear();
    void setLifetime(int seconds);
    // 0 turns purging off.
    void setPurgePeriod(int lookups);

private:
    struct Entry {
        int64_t lastUse = 0;
        std::shared_ptr<XmlDocument> document;
    };
    void purgeExpiredLocked(int64_t now);

    std::mutex mutex_;
    int lifetime_ = 30;
    int lookupCounter_ = 0;
    int purgePeriod_ = 50;
    std::map<std::string, Entry> entries_;
};

}  // namespace vorn::server
