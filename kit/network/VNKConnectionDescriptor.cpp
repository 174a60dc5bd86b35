/*
 * Describes an endpoint by its route and address, and derives from them the URL texts that show
 * whether a published URI matches. The fields are set once in the constructor and the URL is built
 * afresh on demand: baseURLComponents() feeds baseURL(), which feeds
 * baseURLStringWithoutStandardPort(), and isVerified() compares both spellings with the URI. For
 * kinds other than Vorn this chain ends at its first step with no value. Archiving writes the
 * fields under keys that decoding reads back, once registerForArchiving() has made the class known
 * to the unarchiver.
 */
#include "kit/network/VNKConnectionDescriptor.h"

#include <bit>
#include <functional>
#include <mutex>

using platform::foundation::URL;
using platform::foundation::URLComponents;
using platform::foundation::Value;

namespace {

// Values outside the tables print as the platform's nil marker.
std::string connectionEnumText(int64_t value, std::initializer_list<const char*> texts) {
    // Decoding casts archived integers to the enums without a check, so a value past the table can
    // arrive here. With the seven source texts, 6 gives "transient" and 7 gives "(null)".
    if (value < 0 || size_t(value) >= texts.size()) return "(null)";
    return *(texts.begin() + value);
}

std::string descriptorTextOrNull(const std::optional<std::string>& text) { return text.value_or("(null)"); }

}  // namespace

VNKConnectionDescriptor::VNKConnectionDescriptor(VNKConnectionKind kind, VNKConnectionSource source, VNKConnectionMethod method,
                                                 VNKConnectionAvailability availability, std::optional<std::string> host, int64_t port,
                                                 std::optional<std::string> URI, bool secure,
                                                 std::optional<platform::foundation::Dictionary> userInfo)
    : kind_(kind),
      source_(source),
      method_(method),
      availability_(availability),
      host_(std::move(host)),
      port_(port),
      URI_(std::move(URI)),
      secure_(secure),
      userInfo_(std::move(userInfo)) {}

VNKConnectionDescriptorPtr VNKConnectionDescriptor::create(VNKConnectionKind kind, VNKConnectionSource source, VNKConnectionMethod method,
                                                           VNKConnectionAvailability availability, std::optional<std::string> host,
                                                           int64_t port, std::optional<std::string> URI, bool secure,
                                                           std::optional<platform::foundation::Dictionary> userInfo) {
    return std::make_shared<VNKConnectionDescriptor>(kind, source, method, availability, std::move(host), port, std::move(URI), secure,
                                                     std::move(userInfo));
}

std::optional<URLComponents> VNKConnectionDescriptor::baseURLComponents() const {
    if (kind_ != VNKConnectionKind::Vorn) return std::nullopt;
    URLComponents components;
    components.scheme = secure_ ? "https" : "http";
    // An IPv6 address goes in brackets: bare, its last group would read as the port.
    bool bareIPv6 = host_ && host_->find(':') != std::string::npos && !host_->starts_with('[');
    // "fe80::1" becomes "[fe80::1]"; a name, an IPv4 address or a host already in brackets stays
    // as it is, and a missing host stays missing.
    components.percentEncodedHost = bareIPv6 ? "[" + *host_ + "]" : host_;
    components.port = port_;
    return components;
}

std::optional<URL> VNKConnectionDescriptor::baseURL() const {
    auto components = baseURLComponents();
    if (!components) return std::nullopt;
    return components->url();
}

std::optional<std::string> VNKConnectionDescriptor::baseURLStringWithoutStandardPort() const {
    auto url = baseURL();
    if (!url) return std::nullopt;
    std::string text = url->absoluteString();
    auto scheme = url->scheme().value_or("");
    // The port has to fit the scheme: 443 under http is kept in the text.
    bool standard = (scheme == "http" && port_ == 80) || (scheme == "https" && port_ == 443);
    if (!standard) return text;
    // Only the port that closes the host part goes: an IPv6 address can hold the same digits
    // after one of its own colons ("[2001:db8::443]"), and losing them names another host.
    const std::string portText = ":" + std::to_string(port_);
    const size_t hostStart = text.find("://");
    const size_t hostEnd = text.find_first_of("/?#", hostStart == std::string::npos ? 0 : hostStart + 3);
    const size_t authorityEnd = hostEnd == std::string::npos ? text.size() : hostEnd;
    if (authorityEnd >= portText.size() && text.compare(authorityEnd - portText.size(), portText.size(), portText) == 0)
        text.erase(authorityEnd - portText.size(), portText.size());
    return text;
}

bool VNKConnectionDescriptor::isVerified() const {
    if (kind_ != VNKConnectionKind::Vorn || !URI_) return false;
    auto url = baseURL();
    if (!url) return false;
    return *URI_ == baseURLStringWithoutStandardPort() || *URI_ == url->absoluteString();
}

bool VNKConnectionDescriptor::isEqual(const Object& other) const {
    if (!other.isKindOfClassNamed(staticClassName())) return Object::isEqual(other);
    return isEqualToConnectionDescriptor(static_cast<const VNKConnectionDescriptor&>(other));
}

// userInfo stays out of the comparison, so descriptors that differ in nothing else count as equal.
bool VNKConnectionDescriptor::isEqualToConnectionDescriptor(const VNKConnectionDescriptor& other) const {
    return kind_ == other.kind_ && source_ == other.source_ && method_ == other.method_ && availability_ == other.availability_ &&
           host_ == other.host_ && port_ == other.port_ && URI_ == other.URI_ && secure_ == other.secure_;
}

size_t VNKConnectionDescriptor::hash() const {
    std::hash<std::string> hashText;
    size_t hostHash = host_ ? hashText(*host_) : 0;
    size_t uriHash = URI_ ? hashText(*URI_) : 0;
    // Host and URI are among the compared fields, so equal descriptors hash alike; those that
    // differ just in port or source collide, and isEqual() tells them apart. Turning the host's
    // hash by half its width (32 bits when size_t has 64) keeps equal host and URI texts from
    // simply cancelling out.
    return std::rotl(hostHash, int(sizeof(size_t) * 4)) ^ uriHash;
}

std::string VNKConnectionDescriptor::description() const {
    return descriptorTextOrNull(URI_) + " - " + descriptorTextOrNull(host_) + ":" + std::to_string(port_) + " (" +
           connectionEnumText(int64_t(kind_), {"unknown", "vorn", "cast"}) + "," +
           connectionEnumText(int64_t(source_), {"unknown", "discovered", "published", "proxy", "manual", "static", "transient"}) + "," +
           connectionEnumText(int64_t(method_), {"unknown", "direct", "relayed", "proxied"}) + ")";
}

VNKConnectionDescriptorPtr VNKConnectionDescriptor::copy() const {
    return create(kind_, source_, method_, availability_, host_, port_, URI_, secure_, userInfo_);
}

void VNKConnectionDescriptor::encodeWithCoder(platform::foundation::KeyedArchiver& coder) const {
    coder.encodeInt64ForKey(int64_t(kind_), "kind");
    coder.encodeInt64ForKey(int64_t(source_), "source");
    coder.encodeInt64ForKey(int64_t(method_), "method");
    coder.encodeInt64ForKey(int64_t(availability_), "availability");
    // An absent host, URI or userInfo writes no key, which keeps it apart from an empty one. The
    // key names must stay as decodeWithCoder() reads them, or archives already written lose the
    // field.
    if (host_) coder.encodeObjectForKey(Value(*host_), "host");
    coder.encodeInt64ForKey(port_, "port");
    if (URI_) coder.encodeObjectForKey(Value(*URI_), "URI");
    coder.encodeBoolForKey(secure_, "secure");
    if (userInfo_) coder.encodeObjectForKey(Value(*userInfo_), "userInfo");
}

VNKConnectionDescriptorPtr VNKConnectionDescriptor::decodeWithCoder(platform::foundation::KeyedUnarchiver& coder) {
    std::optional<platform::foundation::Dictionary> userInfo;
    // A value that is missing or not a dictionary leaves userInfo unset instead of failing the
    // decode.
    if (auto decoded = coder.decodeObjectForKey("userInfo"); decoded.dictionary()) userInfo = *decoded.dictionary();
    return create(VNKConnectionKind(coder.decodeInt64ForKey("kind")), VNKConnectionSource(coder.decodeInt64ForKey("source")),
                  VNKConnectionMethod(coder.decodeInt64ForKey("method")),
                  VNKConnectionAvailability(coder.decodeInt64ForKey("availability")), coder.decodeStringForKey("host"),
                  coder.decodeInt64ForKey("port"), coder.decodeStringForKey("URI"), coder.decodeBoolForKey("secure"), std::move(userInfo));
}

void VNKConnectionDescriptor::registerForArchiving() {
    static std::once_flag once;
    // Repeated or concurrent calls register the class once; the others return after that
    // registration is done.
    std::call_once(once, [] {
        platform::foundation::KeyedUnarchiver::registerClass(
            staticClassName(), [](platform::foundation::KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
                return decodeWithCoder(coder);
            });
    });
}
