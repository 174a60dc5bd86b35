/*
 * Models a list returned by a server: its own attributes, the class each child element is read as,
 * and the values nested containers take from what surrounds them. Most getters return the
 * container's own field when it is set and otherwise climb to the parent, so the underscored
 * fields hold what this container knew and the getters hold what applies to it. When a container
 * ends, it copies its own values into the children that outlive it, since they can no longer climb
 * to it. The rest turns status, play decision and termination attributes into errors and
 * descriptions, and builds URLs against the server of the content source.
 */
#include "kit/model/VNKContainer.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKContainerItem.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <unordered_map>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;
using XMLElementHandle = platform::foundation::XMLElement;

VNK_MODEL_REGISTER_BY_NAME(VNKContainer);

void VNKContainer::declareProperties(VNKModelPropertyList& list) {
    // The entries point at the raw fields, not the getters, so inherited values do not pass for
    // this container's own. The path, the parameters and the content sources are not listed, which
    // is why copy() carries them over by hand.
    list.add("key", &VNKContainer::key_);
    list.add("art", &VNKContainer::art_);
    list.add("grandparentTitle", &VNKContainer::grandparentTitle_);
    list.add("grandparentStudio", &VNKContainer::grandparentStudio_);
    list.add("header", &VNKContainer::header_);
    list.add("identifier", &VNKContainer::identifier_);
    list.add("librarySectionID", &VNKContainer::librarySectionID_);
    list.add("librarySectionTitle", &VNKContainer::librarySectionTitle_);
    list.add("librarySectionUUID", &VNKContainer::librarySectionUUID_);
    list.add("theme", &VNKContainer::theme_);
    list.add("thumb", &VNKContainer::thumb_);
    list.add("type", &VNKContainer::type_);
    list.add("mediaTagPrefix", &VNKContainer::mediaTagPrefix_);
    list.add("mediaTagVersion", &VNKContainer::mediaTagVersion_);
    list.add("message", &VNKContainer::message_);
    list.add("parentIndex", &VNKContainer::parentIndex_);
    list.add("parentTitle", &VNKContainer::parentTitle_);
    list.add("totalSize", &VNKContainer::totalSize_);
    list.add("status", &VNKContainer::status_);
    list.add("allowSync", &VNKContainer::allowSync_);
    list.add("httpHeaders", &VNKContainer::httpHeaders_);
}

// This has to happen in the destructor body, while the fields and the child list still exist.
// Children still held elsewhere would otherwise lose the source, path and titles they used to find
// through this container.
VNKContainer::~VNKContainer() { handOverToChildren(); }

// MARK: Class-level hooks

std::vector<std::pair<std::string, std::string>> VNKContainer::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    // A viewGroup attribute fills the same property as type, so viewGroup="show" is also converted
    // by the transformer chosen for the key "type".
    names.emplace_back("viewGroup", "type");
    return names;
}

bool VNKContainer::propertyIsSerializable(const std::string& key) const {
    // These names are derived values or are set while running rather than read as attributes.
    // "size" is among them because writeXMLElement() writes the current count itself.
    static const char* const notSerialized[] = {
        "activityUUID", "contentSource", "playbackContentSource", "parameters", "path", "shouldSetParentForChildren",
        "size",         "device",        "playbackDevice",        "typeString"};
    for (const char* name : notSerialized) {
        if (key == name) return false;
    }
    return VNKModel::propertyIsSerializable(key);
}

ValueTransformerPtr VNKContainer::typeValueTransformer() {
    // Registration comes before the lookup because a transformer can be found by name only once it
    // is registered, and this may be the first use of one.
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKStringToMetadataTypeTransformer);
}

ValueTransformerPtr VNKContainer::httpHeadersValueTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKHTTPHeaderStringToDictionaryTransformer);
}

std::optional<ValueTransformerPtr> VNKContainer::valueTransformerHookForKey(const std::string& key) const {
    // The type is stored as a number and the headers as a dictionary, though both arrive as text,
    // so these two keys need their own transformers.
    if (key == "type") return typeValueTransformer();
    if (key == "httpHeaders") return httpHeadersValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

namespace {

const std::unordered_map<std::string, const char*>& childClassTable() {
    // Built once, on first use. It holds class names rather than classes, so none of their headers
    // are needed and each class is looked up when an element is read. Directory, Genre and Server
    // are missing because their class depends on attributes; classForChildElement() settles them
    // before it looks here.
    static const std::unordered_map<std::string, const char*> table = {
        {"Activity", "VNKActivityModel"},
        {"Announcement", "VNKAnnouncement"},
        {"Bandwidths", "VNKBandwidthContainerModel"},
        {"Change", "VNKDatabaseChange"},
        {"ContentProvider", "VNKContentProviderDescriptor"},
        {"Country", "VNKCountry"},
        {"Device", "VNKPublishedDeviceRecord"},
        {"Dvr", "VNKDVRModel"},
        {"Hub", "VNKHub"},
        {"Lyrics", "VNKLyrics"},
        {"MediaGrabOperation", "VNKMediaGrabOperationModel"},
        {"MediaProvider", "VNKMediaProviderModel"},
        {"MediaSubscription", "VNKMediaSubscriptionModel"},
        {"Photo", "VNKMetadata"},
        {"Player", "VNKPlayerResource"},
        {"Playlist", "VNKPlaylist"},
        {"Podcast", "VNKMetadata"},
        {"Provider", "VNKProvider"},
        {"Setting", "VNKServerSettingModel"},
        {"SubscriptionTemplate", "VNKSubscriptionTemplateModel"},
        {"Timeline", "VNKTimeline"},
        {"Track", "VNKMetadata"},
        {"TranscodeJob", "VNKTranscodeJob"},
        {"TranscodeSession", "VNKTranscodeSession"},
        {"Type", "VNKPivotModel"},
        {"User", "VNKUser"},
        {"Video", "VNKMetadata"},
    };
    return table;
}

// A class this kit has not registered yet reads as a plain model, which keeps the element's
// attributes and children, rather than losing the element.
const VNKModelClass* classNamedForElement(const char* className, const std::string& elementName) {
    if (auto cls = VNKModelClassNamed(className)) return cls;
    // Logged as an error because the fallback has a cost: a plain model is not a VNKContainerItem,
    // so metadata() and the handover skip it.
    VN_LOG_ERROR("No class " + std::string(className) + " registered for element " + elementName);
    return &VNKModel::staticModelClass();
}

// Only presence counts; the value of the attribute is not looked at.
bool hasAttribute(const XMLElementHandle& element, const std::string& name) { return element.attributeForName(name).has_value(); }

}  // namespace

const VNKModelClass* VNKContainer::classForChildElement(const XMLElementHandle& element) const {
    std::string name = element.name();
    if (name == "Directory") {
        const char* cls = "VNKMetadata";
        // The order of these tests matters, because size occurs in more than one kind of
        // directory. One with startsAt and size is a timeline directory and would become a section
        // if size alone were tested first; likewise type="filter" wins over a size. With none of
        // these marks it is ordinary metadata.
        if (hasAttribute(element, "startsAt") && hasAttribute(element, "size")) {
            cls = "VNKTimelineDirectory";
        } else if (element.attributeForName("type") == std::optional<std::string>("filter")) {
            cls = "VNKFilterCategory";
        } else if (hasAttribute(element, "defaultDirection")) {
            cls = "VNKSort";
        } else if (hasAttribute(element, "size")) {
            cls = "VNKSection";
        }
        return classNamedForElement(cls, name);
    }
    // A Genre with a tag attribute is not in the table either, so it falls through to the base
    // class's choice; one without a tag is treated as a browsable item.
    if (name == "Genre" && !hasAttribute(element, "tag")) return classNamedForElement("VNKMetadata", name);
    // A title tells the two kinds of Server element apart.
    if (name == "Server")
        return classNamedForElement(hasAttribute(element, "title") ? "VNKServerResource" : "VNKProxiedDeviceRecord", name);
    const auto& table = childClassTable();
    // The table is consulted only after the attribute tests, and a name it lacks is left to
    // VNKModel.
    if (auto it = table.find(name); it != table.end()) return classNamedForElement(it->second, name);
    return VNKModel::classForChildElement(element);
}

void VNKContainer::writeXMLElement(XMLElementHandle& element) const {
    VNKModel::writeXMLElement(element);
    // The count is taken from the present children, so the written size is right even if children
    // were added or removed since reading.
    element.addAttribute("size", std::to_string(numberOfChildren()));
}

VNKModelPtr VNKContainer::copy() const {
    // The cast is unchecked, so it relies on the base copy making an object of a container class.
    auto made = std::static_pointer_cast<VNKContainer>(VNKModel::copy());
    // The getter is used here, so a source inherited from an outer container becomes the copy's
    // own and survives without that container.
    made->setContentSource(contentSource());
    made->playbackContentSource_ = playbackContentSource();
    // Path and parameters are taken from the raw fields instead, so a value this container only
    // inherited is left unset in the copy.
    made->path_ = path_;
    made->parameters_ = parameters_;
    return made;
}

std::optional<std::string> VNKContainer::typeString() const {
    // Runs the reading conversion backwards, from the stored number to its text; a number the
    // transformer cannot name gives no text.
    auto text = typeValueTransformer()->reverseTransformedValue(Value(int64_t(type_)));
    if (auto s = text.string()) return *s;
    return std::nullopt;
}

// MARK: Inherited lookups

std::optional<std::string> VNKContainer::identifier() const {
    if (identifier_) return identifier_;
    // An item as parent is asked for the identifier it remembers from its container, and this
    // answer is final even when it is empty of a value. Otherwise the search goes on through
    // container().
    if (auto item = std::dynamic_pointer_cast<VNKContainerItem>(parent())) return item->containerIdentifier();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(container())) return c->identifier();
    return std::nullopt;
}

int64_t VNKContainer::librarySectionID() const {
    // Zero means not set, so a container with 0 inside one with section 3 answers 3. The climb
    // continues through containers and items alike and ends with 0 at the top.
    if (librarySectionID_) return librarySectionID_;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) return c->librarySectionID();
    if (auto item = std::dynamic_pointer_cast<VNKContainerItem>(p)) return item->librarySectionID();
    return 0;
}

std::optional<std::string> VNKContainer::librarySectionTitle() const {
    // Any value that is present ends the climb, even an empty text; only a missing one asks the
    // parent.
    if (librarySectionTitle_) return librarySectionTitle_;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) return c->librarySectionTitle();
    if (auto item = std::dynamic_pointer_cast<VNKContainerItem>(p)) return item->librarySectionTitle();
    return std::nullopt;
}

std::optional<std::string> VNKContainer::librarySectionUUID() const {
    if (librarySectionUUID_) return librarySectionUUID_;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) return c->librarySectionUUID();
    if (auto item = std::dynamic_pointer_cast<VNKContainerItem>(p)) return item->librarySectionUUID();
    return std::nullopt;
}

// Items answer none of these, so only a parent container is asked.
std::optional<std::string> VNKContainer::mediaTagPrefix() const {
    if (mediaTagPrefix_) return mediaTagPrefix_;
    auto c = std::dynamic_pointer_cast<VNKContainer>(parent());
    return c ? c->mediaTagPrefix() : std::nullopt;
}

std::optional<std::string> VNKContainer::mediaTagVersion() const {
    if (mediaTagVersion_) return mediaTagVersion_;
    auto c = std::dynamic_pointer_cast<VNKContainer>(parent());
    return c ? c->mediaTagVersion() : std::nullopt;
}

std::optional<Dictionary> VNKContainer::parameters() const {
    // The nearest dictionary is returned whole. It is not merged with those further out, so a key
    // found only in an outer one is hidden.
    if (parameters_) return parameters_;
    auto c = std::dynamic_pointer_cast<VNKContainer>(parent());
    return c ? c->parameters() : std::nullopt;
}

std::optional<std::string> VNKContainer::path() const {
    // URLs are built relative to this result, so a nested container without a path resolves them
    // against the nearest enclosing container that has one.
    if (path_) return path_;
    auto c = std::dynamic_pointer_cast<VNKContainer>(parent());
    return c ? c->path() : std::nullopt;
}

bool VNKContainer::allowSync() const {
    // Only a true value ends the climb, so a nested container cannot withdraw what a parent
    // allows.
    if (allowSync_) return true;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) return c->allowSync();
    if (auto item = std::dynamic_pointer_cast<VNKContainerItem>(p)) return item->allowSync();
    return false;
}

std::shared_ptr<VNKContentSource> VNKContainer::ownContentSource() const {
    // The pointer is copied while the lock is held, because setContentSource() may swap it at the
    // same moment. The copy then keeps the source alive for the caller.
    std::lock_guard lock(linkLockFor(this));
    return contentSource_;
}

void VNKContainer::setContentSource(std::shared_ptr<VNKContentSource> v) {
    // The source given up ends after the lock is let go: its end may let models go.
    std::lock_guard lock(linkLockFor(this));
    // After the swap, v holds the old source. Being a parameter, it is destroyed after the local
    // lock, which gives the order described above.
    contentSource_.swap(v);
}

std::shared_ptr<VNKContentSource> VNKContainer::contentSource() const {
    // The lock is released again before the outer container is asked, so the climb never holds two
    // of them at once.
    if (auto own = ownContentSource()) return own;
    auto c = std::dynamic_pointer_cast<VNKContainer>(container());
    return c ? c->contentSource() : nullptr;
}

std::shared_ptr<VNKContentSource> VNKContainer::playbackContentSource() const {
    // Only an own playback source takes precedence. One set on an outer container is not looked
    // for; the ordinary source is inherited instead.
    return playbackContentSource_ ? playbackContentSource_ : contentSource();
}

std::shared_ptr<VNKServer> VNKContainer::device() const {
    auto source = contentSource();
    return source ? source->server() : nullptr;
}

std::shared_ptr<VNKServer> VNKContainer::playbackDevice() const {
    auto source = playbackContentSource();
    return source ? source->server() : nullptr;
}

// MARK: Children

std::vector<VNKModelPtr> VNKContainer::metadata() const {
    std::vector<VNKModelPtr> out;
    for (const auto& child : *this) {
        // Nested containers and plain models are left out, and the remaining children keep their
        // order.
        if (std::dynamic_pointer_cast<VNKContainerItem>(child)) out.push_back(child);
    }
    return out;
}

std::vector<VNKModelPtr> VNKContainer::metadataWithContentType(int64_t contentType) const {
    std::vector<VNKModelPtr> out;
    for (const auto& child : *this) {
        auto item = std::dynamic_pointer_cast<VNKContainerItem>(child);
        if (item && item->contentType() == contentType) out.push_back(child);
    }
    return out;
}

// The own fields, not the inherited lookups: what this container itself knew.
void VNKContainer::handOverTo(VNKModel& child) const {
    // Being an item is tested first, so a child that is both an item and a container is handled as
    // an item.
    if (auto* item = dynamic_cast<VNKContainerItem*>(&child)) {
        // The source, identifier, parameters and path are set even when they are empty, replacing
        // whatever the child remembered before.
        item->setContentSource(ownContentSource());
        item->setContainerIdentifier(identifier_);
        item->setContainerParameters(parameters_);
        item->setContainerPath(path_);
        // The titles and section values are set only when this container has them, so a child's
        // own title is not wiped by a missing one.
        if (parentTitle_) item->setParentTitle(parentTitle_);
        if (grandparentTitle_) item->setGrandparentTitle(grandparentTitle_);
        if (librarySectionTitle_) item->setLibrarySectionTitle(librarySectionTitle_);
        if (librarySectionUUID_) item->setLibrarySectionUUID(librarySectionUUID_);
    } else if (auto* nested = dynamic_cast<VNKContainer*>(&child)) {
        // A nested container gets raw fields written directly, after which its getters stop at
        // these values instead of climbing to a parent that is gone. Its own children reach them
        // through it.
        nested->setContentSource(ownContentSource());
        nested->path_ = path_;
        nested->parameters_ = parameters_;
        if (librarySectionTitle_) nested->librarySectionTitle_ = librarySectionTitle_;
        if (librarySectionUUID_) nested->librarySectionUUID_ = librarySectionUUID_;
    }
}

void VNKContainer::handOverToChildren() {
    for (const auto& child : *this) {
        if (!child || child->parent()) continue;  // another live parent keeps its own say
        handOverTo(*child);
    }
}

// MARK: Errors

ErrorPtr vnk_errorFromContainer(const VNKContainer& container) {
    // Status 0 means the server reported no failure, and null is then the answer. Any other status
    // becomes the error code unchanged.
    if (container.status() == 0) return nullptr;
    Dictionary userInfo;
    // Header and message are added only when present, so readers of the error must expect either
    // key to be missing.
    if (container.header()) userInfo.setObjectForKey(Value(*container.header()), VNKContainerErrorHeaderKey);
    if (container.message()) userInfo.setObjectForKey(Value(*container.message()), VNKContainerErrorMessageKey);
    return platform::Error::make(VNKContainerErrorDomain, container.status(), std::move(userInfo));
}

ErrorPtr VNKContainer::error() const { return vnk_errorFromContainer(*this); }

bool VNKContainer::isLibraryContainer() const {
    // The getters are used, so a nested container is judged by the identifier, section and source
    // it inherits as well as by its own.
    return VNKIsLibraryItem(identifier(), std::nullopt, librarySectionID(), librarySectionUUID(), path(), contentSource());
}

// MARK: URLs

std::string VNKContainer::URLStringWithRelativePathFromServer(const std::string& relativePath,
                                                              const std::shared_ptr<VNKServer>& server) const {
    // Without a server there is no base address, and callers get an empty string rather than a
    // partial URL.
    if (!server) return {};
    return server->URLStringWithPathRelativeToPath(relativePath, path());
}

std::string VNKContainer::URLStringWithRelativePath(const std::string& relativePath) const {
    return URLStringWithRelativePathFromServer(relativePath, device());
}

std::string VNKContainer::playbackURLStringWithRelativePath(const std::string& relativePath) const {
    // Differs from the method above only in the server chosen, which matters when playback has a
    // content source of its own.
    return URLStringWithRelativePathFromServer(relativePath, playbackDevice());
}

// MARK: Play decision and termination

int64_t VNKContainer::extraCode(const std::string& name) const {
    // The decision and termination attributes are not declared properties, so they are looked up
    // in extraData. Text is parsed and a number is taken as it is; anything else, a missing entry
    // included, gives 0.
    auto value = extraData().objectForKey(name);
    if (auto s = value.string()) return vnk_text::longLongValue(*s);
    return value.isNumber() ? value.intValue() : 0;
}

std::optional<std::string> VNKContainer::extraText(const std::string& name) const {
    auto value = extraData().objectForKey(name);
    // Only text is accepted here; a number stored under the name counts as missing.
    if (auto s = value.string()) return *s;
    return std::nullopt;
}

int64_t VNKContainer::generalDecisionCode() const { return extraCode("generalDecisionCode"); }
std::optional<std::string> VNKContainer::generalDecisionText() const { return extraText("generalDecisionText"); }
int64_t VNKContainer::directPlayDecisionCode() const { return extraCode("directPlayDecisionCode"); }
std::optional<std::string> VNKContainer::directPlayDecisionText() const { return extraText("directPlayDecisionText"); }
int64_t VNKContainer::transcodeDecisionCode() const { return extraCode("transcodeDecisionCode"); }
std::optional<std::string> VNKContainer::transcodeDecisionText() const { return extraText("transcodeDecisionText"); }
int64_t VNKContainer::terminationCode() const { return extraCode("terminationCode"); }
std::optional<std::string> VNKContainer::terminationText() const { return extraText("terminationText"); }

bool VNKContainer::hasPlayDecision() const {
    // Since a missing code reads as 0, one nonzero code is enough to show that the server made a
    // decision.
    return generalDecisionCode() != 0 || directPlayDecisionCode() != 0 || transcodeDecisionCode() != 0;
}

std::string VNKContainer::playDecisionDescriptionWithCodeText(int64_t code, const std::optional<std::string>& text) {
    // Without a text the code is dropped as well. With code 2000 and text "OK" the result is "2000
    // - OK".
    if (!text) return "No description provided";
    return std::to_string(code) + " - " + *text;
}

std::string VNKContainer::playDecisionDescription() const {
    Dictionary d;
    // All three entries are written even when a decision is missing, so the description has the
    // same shape each time.
    d.setObjectForKey(Value(playDecisionDescriptionWithCodeText(generalDecisionCode(), generalDecisionText())), "general");
    d.setObjectForKey(Value(playDecisionDescriptionWithCodeText(directPlayDecisionCode(), directPlayDecisionText())), "directPlay");
    d.setObjectForKey(Value(playDecisionDescriptionWithCodeText(transcodeDecisionCode(), transcodeDecisionText())), "transcode");
    return d.description();
}

ErrorPtr VNKContainer::playDecisionError() const {
    VNK_ASSERT(hasPlayDecision(), "Container has no play decision");
    VNK_ASSERT(!hasSuccessfulPlayDecision(), "Container has a successful play decision");
    // The test repeats the two assertions so that a wrong call gets null, not a made-up error,
    // where assertions let execution go on.
    if (!hasPlayDecision() || hasSuccessfulPlayDecision()) return nullptr;

    static const std::string leadInContext = "Cue to introduce direct play decision error coming from Vorn Media Server";
    std::vector<std::string> messages;
    // Stays -1, with an empty description, when neither branch below finds a failing code, for
    // instance for a general code above 2999.
    int64_t code = -1;
    int64_t general = generalDecisionCode();
    // From 2001 to 2999 the general code is itself the failure, and the direct play and transcode
    // codes are not looked at.
    if (general >= 2001 && general <= 2999) {
        code = general;
        auto text = generalDecisionText();
        messages.push_back(text ? *text : VNKLocalizedString("General decision error", "Generic general decision error"));
    } else if (general == 2000) {
        int64_t directPlay = directPlayDecisionCode();
        // At a general code of exactly 2000 the reason is sought in the two detailed codes. Zero
        // means that no such decision was given and must not count as a failure.
        if (directPlay != 0 && !isSuccessfulDecisionCode(directPlay)) {
            code = directPlay;
            auto text = directPlayDecisionText();
            messages.push_back(text ? VNKLocalizedString("Could not direct play because:", leadInContext) + " " + *text
                                    : VNKLocalizedString("Direct Play decision error", "Generic direct play decision error"));
        }
        int64_t transcode = transcodeDecisionCode();
        if (transcode != 0 && !isSuccessfulDecisionCode(transcode)) {
            // This replaces a code set by direct play, while both messages are kept. If direct
            // play fails with 3001 and transcoding with 4005, the error carries 4005 and two lines
            // of text, direct play first.
            code = transcode;
            auto text = transcodeDecisionText();
            messages.push_back(text ? VNKLocalizedString("Could not transcode because:", leadInContext) + " " + *text
                                    : VNKLocalizedString("Transcode decision error", "Generic transcode decision error"));
        }
    }
    std::string description;
    for (size_t i = 0; i < messages.size(); ++i) {
        // The line break goes before every message but the first, so a single message has none.
        if (i) description += "\n";
        description += messages[i];
    }
    return platform::Error::make(VNKPlayDecisionErrorDomain, code, Dictionary{{platform::LocalizedDescriptionKey, Value(description)}});
}

std::string VNKContainer::terminationDescription() const {
    auto text = terminationText();
    if (!text) return "No description provided";
    return std::to_string(terminationCode()) + " - " + *text;
}

ErrorPtr VNKContainer::terminationError() const {
    VNK_ASSERT(hasTerminationInfo(), "Container has no termination info");
    // As in playDecisionError(), the assertion is followed by a real test, so a container without
    // termination info yields null.
    if (!hasTerminationInfo()) return nullptr;
    Dictionary userInfo;
    // The code is passed on even when there is no text; the error then simply has no description
    // of its own.
    if (auto text = terminationText()) userInfo.setObjectForKey(Value(*text), platform::LocalizedDescriptionKey);
    return platform::Error::make(VNKTerminationErrorDomain, terminationCode(), std::move(userInfo));
}
