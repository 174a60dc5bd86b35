#pragma once
// One request received by the embedded server. Included by every handler: keep it free of
// socket and parser library headers.
#include <cstdint>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/base/Text.h"
#include "server/http/ClientCapabilities.h"
#include "server/serialization/SerializationRequest.h"

namespace vorn::server {

// Header field names are case-insensitive: a map of them finds "x-vorn-token" as "X-Vorn-Token".
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// Access rules attached to a request's token; none exist yet, so every request passes.
class RequestAccessFilter {
public:
    virtual ~RequestAccessFilter() = default;
    virtual bool allowsSection(const HeaderMap& headerMap, int sectionId) = 0;
    virtual bool isSuperToken(const HeaderMap& headerMap) = 0;
};

// The two ends of the connection a request arrived on, as the connection reads them.
struct RequestEndpoints {
    std::string remoteAddress;  // empty when it could not be read
    std::string localAddress;
    uint16_t localPort = 0;
    bool localPortKnown = false;
};

class HttpRequest : public SerializationRequest {
public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    HttpRequest();
    HttpRequest(const HttpRequest&) = default;
    HttpRequest& operator=(const HttpRequest&) = default;
    ~HttpRequest() override;

    static const HttpRequest& GetEmptyHttpRequest();

    // Deletes a spooled body file and empties every field.
    void reset();
    // Derives range, encodings, header map and endpoints after the header block was read.
    bool prepare(const RequestEndpoints* endpoints);

    bool hasHeader(const std::string& name) const;
    std::string getHeader(const std::string& name) const;
    // The query parameter, else the header of that name, else empty.
    std::string getParameter(const std::string& name) const;

    int getIntParameter(const std::string& name, int defaultValue) const;
    std::string getStringParameter(const std::string& name, const std::string& defaultValue) const;
    bool getBoolParameter(const std::string& name, bool defaultValue) const;
    bool getFlagParameter(const std::string& name, bool defaultValue) const;

    bool hasToken() const;
    bool hasFullAccess() const;
    // For the paged container answers still to come; nothing calls it yet.
    bool hasContainerStart() const;
    std::string getClientVersion() const;
    bool isLgTvClient() const;
    void parseClientCapabilities();

    // What the elements of an answer read; the capabilities are parsed on first use.
    std::locale answerLocale() const override { return locale; }
    std::string mediaLinkAddress() const override { return mediaLinkLocalAddress; }
    std::string clientPlatformName() const override;
    bool clientOffersProtocol(const std::string& protocol) const override;
    std::string parameterValue(const std::string& name) const override;
    int requestAccountID() const override { return accountId; }

    // Request body helpers.
    // The transfer codings named by every Transfer-Encoding header are exactly "chunked".
    bool isChunked() const;
    // The Content-Length header (its name in any case); false when one is not a plain decimal
    // number or when repeats disagree, which would let two readers see two different bodies.
    bool contentLength(uint64_t& length) const;
    bool spoolsContent() const;

    // Byte-range policy helpers used by reply delivery.
    bool headerFlag(const std::string& name, bool defaultValue) const;
    bool defaultStrictRanges() const;
    bool strictRanges() const;

    // For the access logging still to come; nothing calls it yet.
    const std::string& remoteAddressString() const { return remoteAddress; }
    bool isFromLoopback() const;
    // An Origin header naming anything but this listener on the loopback address.
    bool hasForeignOrigin() const;
    // A Host header naming neither an address literal nor localhost: a name that someone's DNS
    // pointed at this device, so a web page reaches us as its own origin and sends no Origin.
    bool hasNamedHost() const;

    std::string scheme;
    std::string method;
    std::string uri;
    std::string originalUri;
    int versionMajor = 0;
    int versionMinor = 0;
    HeaderList headers;
    std::string content;
    std::string contentFile;
    std::string remoteAddress;
    std::string localAddress;
    uint16_t localPort = 0;
    std::vector<std::string> pathComponents;
    std::map<std::string, std::string> parameters;
    std::string query;
    std::string originalQuery;
    HeaderMap headerMap;
    int accountId = 0;
    std::locale locale;
    std::string rangeHeader;
    bool hasRangeStart = false;
    bool hasRangeEnd = false;
    int64_t rangeStart = 0;
    int64_t rangeEnd = 0;
    std::set<std::string> acceptEncodings;
    std::shared_ptr<RequestAccessFilter> accessFilter;
    std::string mediaLinkLocalAddress;
    bool mediaLinkDtsDownmix = false;
    // Set by the dispatcher once the security filters let the request through.
    bool passedSecurityFilters = false;
    // Let in only because its path is open to everyone: it says nothing about the peer.
    bool admittedForPathOnly = false;

    bool capabilitiesParsed = false;
    std::set<std::string> clientProtocols;
    std::vector<DecoderCapability> clientVideoDecoders;
    std::vector<DecoderCapability> clientAudioDecoders;
    std::map<std::string, std::string> clientVideoPlayer;
    std::string clientPlatform;

private:
    void parseRange(const std::string& value);
};

// The path of an absolute URL ("file:///a%20b" gives "/a b"); throws std::invalid_argument
// when no "/" follows the scheme.
std::string stripSchemeAndHost(const std::string& url);

}  // namespace vorn::server
