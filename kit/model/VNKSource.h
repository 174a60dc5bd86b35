#pragma once
// Where content lives, independently of any connection: a provider of content (a server's own
// library, a media provider on a server, or one in the cloud) and a path inside it. Its text
// form is what the kit stores and exchanges to name a container or an item across servers and
// sessions: "server://<server>/<provider><path>" or "provider://<provider><path>".

#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class VNKContainer;
class VNKMetadata;

enum class VNKSourceType : int64_t {
    Unknown = 0,
    Provider = 1,
    Server = 2,
};

inline const std::string VNKSourceLibraryProviderIdentifier = "com.vornapp.plugins.library";

class VNKSource : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKSource, Object)

    // A missing provider identifier or an unknown type is logged; the source is made anyway.
    VNKSource(VNKSourceType type, std::optional<std::string> serverIdentifier, std::optional<std::string> providerIdentifier,
              std::optional<std::string> path = std::nullopt);
    static std::shared_ptr<VNKSource> create(VNKSourceType type, std::optional<std::string> serverIdentifier,
                                             std::optional<std::string> providerIdentifier, std::optional<std::string> path = std::nullopt);

    // Null (and an error line) for a text without a source URI in it. The query is dropped.
    static std::shared_ptr<VNKSource> sourceFromURI(std::string_view text);
    // Null without a content source to derive from.
    static std::shared_ptr<VNKSource> baseSourceFromContainer(const VNKContainer& container);
    static std::shared_ptr<VNKSource> sourceFromContainer(const VNKContainer& container);
    static std::shared_ptr<VNKSource> baseSourceFromMetadata(const VNKMetadata& metadata);
    static std::shared_ptr<VNKSource> sourceFromMetadata(const VNKMetadata& metadata);

    VNKSourceType type() const { return type_; }
    const std::optional<std::string>& serverIdentifier() const { return serverIdentifier_; }
    const std::optional<std::string>& providerIdentifier() const { return providerIdentifier_; }
    const std::optional<std::string>& path() const { return path_; }
    // Nothing for a source of unknown type or without the identifiers its type needs.
    std::optional<std::string> URI() const;

    std::shared_ptr<VNKSource> sourceByReplacingPath(std::optional<std::string> path) const;
    std::shared_ptr<VNKSource> copy() const;

    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    std::string description() const override;

    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    // Registers the archive factory (done once, on first use of create too).
    static void registerArchiving();

private:
    VNKSourceType type_;
    std::optional<std::string> serverIdentifier_;
    std::optional<std::string> providerIdentifier_;
    std::optional<std::string> path_;
};

using VNKSourcePtr = std::shared_ptr<VNKSource>;
