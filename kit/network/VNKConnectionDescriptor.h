#pragma once
// One way to reach a device: what kind of endpoint it is, where the knowledge came from, direct or
// relayed, on which networks it may be used, and its host, port, URI and security. Immutable:
// code that needs another descriptor builds a new one.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class VNKConnectionKind : int64_t { Unknown = 0, Vorn = 1, GoogleCast = 2 };
enum class VNKConnectionSource : int64_t { Unknown = 0, Discovered = 1, Published = 2, Proxy = 3, Manual = 4, Static = 5, Transient = 6 };
enum class VNKConnectionMethod : int64_t { Unknown = 0, Direct = 1, Relayed = 2, Proxied = 3 };
// Enforced by the connection manager against the Wi-Fi monitor.
enum class VNKConnectionAvailability : int64_t { Any = 0, WiFiOnly = 1, NotOnWiFi = 2 };

class VNKConnectionDescriptor : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKConnectionDescriptor, Object)

    VNKConnectionDescriptor(VNKConnectionKind kind, VNKConnectionSource source, VNKConnectionMethod method,
                            VNKConnectionAvailability availability, std::optional<std::string> host, int64_t port,
                            std::optional<std::string> URI, bool secure,
                            std::optional<platform::foundation::Dictionary> userInfo = std::nullopt);
    static std::shared_ptr<VNKConnectionDescriptor> create(VNKConnectionKind kind, VNKConnectionSource source, VNKConnectionMethod method,
                                                           VNKConnectionAvailability availability, std::optional<std::string> host,
                                                           int64_t port, std::optional<std::string> URI, bool secure,
                                                           std::optional<platform::foundation::Dictionary> userInfo = std::nullopt);

    VNKConnectionKind kind() const { return kind_; }
    VNKConnectionSource source() const { return source_; }
    VNKConnectionMethod method() const { return method_; }
    VNKConnectionAvailability availability() const { return availability_; }
    const std::optional<std::string>& host() const { return host_; }
    int64_t port() const { return port_; }
    const std::optional<std::string>& URI() const { return URI_; }
    bool isSecure() const { return secure_; }
    const std::optional<platform::foundation::Dictionary>& userInfo() const { return userInfo_; }

    // Only for kind vorn: scheme by security, the host, and the port always written (":443" too).
    std::optional<platform::foundation::URLComponents> baseURLComponents() const;
    std::optional<platform::foundation::URL> baseURL() const;
    // The base URL's text with ":80" (http) or ":443" (https) taken out.
    std::optional<std::string> baseURLStringWithoutStandardPort() const;
    // The URI the publisher gave names the very scheme, host and port the connection uses, so the
    // certificate can be checked against the host as it is.
    bool isVerified() const;

    bool isEqual(const Object& other) const override;
    bool isEqualToConnectionDescriptor(const VNKConnectionDescriptor& other) const;
    size_t hash() const override;
    std::string description() const override;
    std::shared_ptr<VNKConnectionDescriptor> copy() const;

    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VNKConnectionDescriptor> decodeWithCoder(platform::foundation::KeyedUnarchiver& coder);
    // Makes archived descriptors decodable; idempotent.
    static void registerForArchiving();

private:
    VNKConnectionKind kind_;
    VNKConnectionSource source_;
    VNKConnectionMethod method_;
    VNKConnectionAvailability availability_;
    std::optional<std::string> host_;
    int64_t port_;
    std::optional<std::string> URI_;
    bool secure_;
    std::optional<platform::foundation::Dictionary> userInfo_;
};

using VNKConnectionDescriptorPtr = std::shared_ptr<VNKConnectionDescriptor>;
