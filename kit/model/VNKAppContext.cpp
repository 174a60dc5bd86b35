/*
 * Builds the context values and answers two questions about them: which word metrics report and
 * whether two contexts mean the same place. The factories at the top choose one of four concrete
 * classes, holding a fixed word, a content type, a hub or a metadata item. Equality starts in the
 * base with the class name, and the classes that refine it then compare the field they hold. A
 * context made from a null hub or item is allowed, so those methods check the pointer before using
 * it. The description methods share one formatting helper.
 */
#include "kit/model/VNKAppContext.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKMetadata.h"
#include "platform/runtime/Assert.h"

#include <cstdio>

namespace {

std::shared_ptr<VNKAppContext> staticContext(const char* identifier, bool metricsEnabled) {
    // Built as the concrete class but returned as the base pointer, so callers reach the flag only
    // through the assertion in metricsContext() or a cast.
    return std::make_shared<VNKStaticAppContext>(identifier, metricsEnabled);
}

std::string contextDescription(const platform::runtime::Object& context, const std::string& field, const std::string& value) {
    char address[32];
    // %p requires a void pointer, hence the cast; snprintf is given the buffer size, so the text
    // is cut rather than written past the end.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&context));
    // For gridContext() this gives the class name, the object's address and then
    // "identifier=grid", all inside angle brackets.
    return std::string("<") + context.className() + ": " + address + " " + field + "=" + value + ">";
}

}  // namespace

// The second argument says whether metricsContext() may be asked for. It is false for discover,
// home and recordingschedule, so code that reports metrics must not pass those three on.
std::shared_ptr<VNKAppContext> VNKAppContext::autoPlayQueueContext() { return staticContext("auto-playqueue", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::companionContext() { return staticContext("companion", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::deepLinkContext() { return staticContext("deeplink", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::discoverContext() { return staticContext("discover", false); }
std::shared_ptr<VNKAppContext> VNKAppContext::fallbackContext() { return staticContext("fallback", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::gridContext() { return staticContext("grid", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::homeContext() { return staticContext("home", false); }
std::shared_ptr<VNKAppContext> VNKAppContext::playlistListContext() { return staticContext("playlist", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::playQueueContext() { return staticContext("playqueue", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::postPlayContext() { return staticContext("postplay", true); }
std::shared_ptr<VNKAppContext> VNKAppContext::recordingScheduleContext() { return staticContext("recordingschedule", false); }
std::shared_ptr<VNKAppContext> VNKAppContext::searchContext() { return staticContext("search", true); }

std::shared_ptr<VNKAppContext> VNKAppContext::nowPlayingContextWithContentType(int64_t contentType) {
    return std::make_shared<VNKNowPlayingAppContext>(contentType);
}
std::shared_ptr<VNKAppContext> VNKAppContext::contextForHub(std::shared_ptr<VNKHub> hub) {
    return std::make_shared<VNKHubAppContext>(std::move(hub));
}
std::shared_ptr<VNKAppContext> VNKAppContext::contextForMetadata(std::shared_ptr<VNKMetadata> metadata) {
    return std::make_shared<VNKMetadataAppContext>(std::move(metadata));
}

// Nothing is returned after this call, so it must not come back; a new concrete context has to
// override the method.
std::optional<std::string> VNKAppContext::metricsContext() const { vnk_subclassResponsibility(*this, "metricsContext"); }

// The string_view makes this a comparison of text, not of pointers. Subclass overrides call it as
// well as their cast, because a cast alone would also accept a class derived from theirs.
bool VNKAppContext::isEqual(const Object& other) const { return std::string_view(className()) == other.className(); }

std::optional<std::string> VNKStaticAppContext::metricsContext() const {
    // If the assertion lets execution continue, the identifier is still returned, so homeContext()
    // would then report "home".
    VNK_ASSERT(metricsEnabled_, "Metrics are not enabled for this context.");
    return identifier_;
}

std::string VNKStaticAppContext::description() const { return contextDescription(*this, "identifier", identifier_); }

bool VNKNowPlayingAppContext::isEqual(const Object& other) const {
    auto context = dynamic_cast<const VNKNowPlayingAppContext*>(&other);
    // The cast result is tested first because it is null for any other class, and contentType_ is
    // read through it last.
    return context && VNKAppContext::isEqual(other) && context->contentType_ == contentType_;
}

std::string VNKNowPlayingAppContext::description() const {
    return contextDescription(*this, "contentType", VNKStringFromContentType(contentType_).value_or("(null)"));
}

std::optional<std::string> VNKHubAppContext::metricsContext() const {
    auto identifier = hub_ ? hub_->hubIdentifier : std::nullopt;
    // rfind with position 0 tests only the start of the text. "photo.same.autotag.12" becomes
    // "tagset", so the varying tail never reaches metrics, while an identifier with that text
    // further in is returned unchanged.
    if (identifier && identifier->rfind("photo.same.autotag.", 0) == 0) return std::string("tagset");
    return identifier;
}

bool VNKHubAppContext::isEqual(const Object& other) const {
    auto context = dynamic_cast<const VNKHubAppContext*>(&other);
    if (!context || !VNKAppContext::isEqual(other)) return false;
    // With either hub missing, the pointers are compared instead, which is true only when both are
    // null. This also keeps the next line from dereferencing null.
    if (!hub_ || !context->hub_) return hub_ == context->hub_;
    return hub_->isEqual(*context->hub_);
}

std::string VNKHubAppContext::description() const {
    return contextDescription(*this, "hubIdentifier", hub_ && hub_->hubIdentifier ? *hub_->hubIdentifier : "(null)");
}

std::optional<std::string> VNKMetadataAppContext::metricsContext() const {
    using T = VNKMetadataType;
    // A context without metadata uses 0 and goes through the same switch. The raw number is kept
    // beside the enum so that the failure message can print a value no case names.
    const int64_t number = metadata_ ? int64_t(metadata_->type()) : 0;
    switch (VNKMetadataType(number)) {
        case T::Movie:
        case T::Episode:
        case T::Trailer:
        case T::Track:
        case T::Clip:
        case T::Photo:
        case T::Podcast:
        case T::MovieVariant:
        case T::Station: return std::string("preplay");
        case T::Show: return std::string("show");
        case T::Season: return std::string("season");
        case T::Artist: return std::string("artist");
        case T::Album: return std::string("album");
        case T::PhotoAlbum: return std::string("photoalbum");
        case T::Playlist:
        case T::PlaylistFolder: return std::string("playlist");
        case T::Folder: return std::string("folder");
        case T::AutoTag: return std::string("autotag");
        case T::Tag: return std::string("tag");
        default: break;
    }
    // Reached for every type without a case above. A new metadata type therefore needs its own
    // case, or its screens report "invalid" whenever the assertion returns.
    platform::runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                        "Metadata type " + std::to_string(number) + " (" +
                                            VNKStringFromMetadataType(number).value_or("(null)") + ") has no metrics context.");
    return std::string("invalid");
}

bool VNKMetadataAppContext::isEqual(const Object& other) const {
    auto context = dynamic_cast<const VNKMetadataAppContext*>(&other);
    if (!context || !VNKAppContext::isEqual(other)) return false;
    // Two contexts without metadata are equal, and one with and one without are not; only two
    // present items are compared by their own isEqual.
    if (!metadata_ || !context->metadata_) return metadata_ == context->metadata_;
    return metadata_->isEqual(*context->metadata_);
}

std::string VNKMetadataAppContext::description() const {
    const int64_t number = metadata_ ? int64_t(metadata_->type()) : 0;
    return contextDescription(*this, "metadataType", VNKStringFromMetadataType(number).value_or("(null)"));
}
