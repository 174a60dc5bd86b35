#include "kit/model/VNKSource.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModelDescription.h"
#include "kit/servers/VNKServer.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <functional>
#include <mutex>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::RegularExpression;

namespace {

const char* const kSourceURIPattern = R"((server|provider):\/\/(([a-f0-9A-F-]+)?\/?)([^\/]+)([^\?]+)?\??(.*)?)";

// The identifiers end at the first "/" and the path runs to the query. The expression only finds
// the URI: its identifier groups would split a server identifier at its first non-hexadecimal
// character and drop the hexadecimal letters that begin a provider identifier.
struct SourceURIParts {
    std::optional<std::string> server;
    std::string provider;
    std::optional<std::string> path;
};

std::optional<SourceURIParts> splitSourceURIRest(std::string_view rest, bool hasServer) {
    SourceURIParts parts;
    auto slash = rest.find('/');
    if (hasServer && slash != std::string_view::npos) {
        if (slash > 0) parts.server = std::string(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        slash = rest.find('/');
    }
    parts.provider = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
    if (parts.provider.empty()) return std::nullopt;
    return parts;
}

std::string sourceTypeText(VNKSourceType type) { return std::to_string(int64_t(type)); }

std::shared_ptr<VNKSource> baseSourceFor(const std::shared_ptr<VNKContentSource>& contentSource,
                                         const std::function<std::optional<std::string>()>& ownProvider, bool libraryFallback) {
    if (!contentSource) return nullptr;
    std::shared_ptr<VNKServer> server = contentSource->server();
    bool isProvider = contentSource->type() == VNKContentSourceTypeMediaProvider;
    if (isProvider && server) {
        auto descriptor = server->descriptor();
        if (descriptor && descriptor->type() == VNKDeviceType::CloudService) {
            return VNKSource::create(VNKSourceType::Provider, std::nullopt, contentSource->identifier());
        }
    }
    std::optional<std::string> provider;
    if (isProvider) {
        auto identifier = contentSource->identifier();
        if (!identifier.empty()) provider = identifier;
    } else {
        provider = ownProvider();
    }
    if (libraryFallback && (!provider || provider->empty())) provider = VNKSourceLibraryProviderIdentifier;
    return VNKSource::create(VNKSourceType::Server, server ? server->identifier() : std::nullopt, provider);
}

}  // namespace

VNKSource::VNKSource(VNKSourceType type, std::optional<std::string> serverIdentifier, std::optional<std::string> providerIdentifier,
                     std::optional<std::string> path)
    : type_(type),
      serverIdentifier_(std::move(serverIdentifier)),
      providerIdentifier_(std::move(providerIdentifier)),
      path_(std::move(path)) {
    VNK_PARAMETER_ASSERT_TEXT(providerIdentifier_.has_value(), "providerIdentifier");
    VNK_PARAMETER_ASSERT_TEXT(type_ != VNKSourceType::Unknown, "type != VNKSourceTypeUnknown");
}

std::shared_ptr<VNKSource> VNKSource::create(VNKSourceType type, std::optional<std::string> serverIdentifier,
                                             std::optional<std::string> providerIdentifier, std::optional<std::string> path) {
    registerArchiving();
    return std::make_shared<VNKSource>(type, std::move(serverIdentifier), std::move(providerIdentifier), std::move(path));
}

std::shared_ptr<VNKSource> VNKSource::sourceFromURI(std::string_view text) {
    platform::ErrorPtr error;
    static const auto expression = RegularExpression::regularExpressionWithPattern(kSourceURIPattern, 0, &error);
    if (!expression) {
        VN_LOG_ERROR("Couldn't parse URI '" + std::string(text) + "'. Error: " + (error ? error->description() : std::string("(null)")));
        return nullptr;
    }
    auto match = expression->firstMatchInString(text);
    std::optional<SourceURIParts> parts;
    bool server = false;
    if (match) {
        server = match->rangeAtIndex(1).length == int64_t(std::string_view("server").size());
        auto start = match->rangeAtIndex(2).location;
        auto query = text.find('?', size_t(start));
        auto end = query == std::string_view::npos ? text.size() : query;
        parts = splitSourceURIRest(text.substr(size_t(start), end - size_t(start)), server);
    }
    if (!parts) {
        VN_LOG_ERROR("Couldn't find URI regexp match in '" + std::string(text) + "'");
        return nullptr;
    }
    if (server) return create(VNKSourceType::Server, std::move(parts->server), std::move(parts->provider), std::move(parts->path));
    return create(VNKSourceType::Provider, std::nullopt, std::move(parts->provider), std::move(parts->path));
}

std::shared_ptr<VNKSource> VNKSource::baseSourceFromContainer(const VNKContainer& container) {
    return baseSourceFor(
        container.contentSource(), [&] { return container.identifier(); }, false);
}

std::shared_ptr<VNKSource> VNKSource::sourceFromContainer(const VNKContainer& container) {
    auto base = baseSourceFromContainer(container);
    return base ? base->sourceByReplacingPath(container.path()) : nullptr;
}

std::shared_ptr<VNKSource> VNKSource::baseSourceFromMetadata(const VNKMetadata& metadata) {
    return baseSourceFor(
        metadata.contentSource(), [&] { return metadata.containerIdentifier(); }, true);
}

std::shared_ptr<VNKSource> VNKSource::sourceFromMetadata(const VNKMetadata& metadata) {
    auto base = baseSourceFromMetadata(metadata);
    return base ? base->sourceByReplacingPath(metadata.key) : nullptr;
}

std::optional<std::string> VNKSource::URI() const {
    std::string text;
    switch (type_) {
        case VNKSourceType::Server:
            // Without both identifiers the text would name no server or no provider at all.
            if (!serverIdentifier_ || !providerIdentifier_) return std::nullopt;
            text = "server://" + *serverIdentifier_ + "/" + *providerIdentifier_;
            break;
        case VNKSourceType::Provider:
            if (!providerIdentifier_) return std::nullopt;
            text = "provider://" + *providerIdentifier_;
            break;
        default: VNK_ASSERT(false, "Unreachable!! :-|"); return std::nullopt;
    }
    if (path_) text += *path_;
    return text;
}

std::shared_ptr<VNKSource> VNKSource::sourceByReplacingPath(std::optional<std::string> path) const {
    return create(type_, serverIdentifier_, providerIdentifier_, std::move(path));
}

std::shared_ptr<VNKSource> VNKSource::copy() const { return create(type_, serverIdentifier_, providerIdentifier_, path_); }

bool VNKSource::isEqual(const Object& other) const {
    if (this == &other) return true;
    if (!other.isKindOfClassNamed(className())) return false;
    return static_cast<const VNKSource&>(other).URI() == URI();
}

size_t VNKSource::hash() const { return std::hash<std::string>{}(URI().value_or("")); }

std::string VNKSource::description() const {
    return VNKDebugDescription(className(), this,
                               {{"type", sourceTypeText(type_)},
                                {"serverIdentifier", VNKDescriptionText(serverIdentifier_)},
                                {"providerIdentifier", VNKDescriptionText(providerIdentifier_)},
                                {"path", VNKDescriptionText(path_)},
                                {"URI", VNKDescriptionText(type_ == VNKSourceType::Unknown ? std::nullopt : URI())}});
}

void VNKSource::encodeWithCoder(KeyedArchiver& coder) const {
    if (auto uri = URI()) coder.encodeObjectForKey(*uri, "URIValue");
}

void VNKSource::registerArchiving() {
    static std::once_flag once;
    std::call_once(once, [] {
        KeyedUnarchiver::registerClass("VNKSource", [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
            auto uri = coder.decodeStringForKey("URIValue");
            return uri ? sourceFromURI(*uri) : nullptr;
        });
    });
}

namespace {
[[maybe_unused]] const bool vnkSourceArchivingRegistered = (VNKSource::registerArchiving(), true);
}  // namespace
