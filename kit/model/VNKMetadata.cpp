/*
 * Implements a library item read from XML: which attributes and child elements it takes, and how
 * it answers for values it lacks. Reading settles the stored type first; later, many getters try
 * the item's own field, then its parent or container, then a default. Nested containers for
 * extras, on-deck, related and popular content are diverted into fields and kept out of the
 * children. The content source and the container's identifier, path and parameters come from the
 * surroundings until they are set on the item itself, which copy() does so that the copy can stand
 * without its parent.
 */
#include "kit/model/VNKMetadata.h"

#include <atomic>

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKPlaybackServices.h"
#include "kit/model/VNKSource.h"
#include "kit/model/VNKTag.h"
#include "kit/servers/VNKServer.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

namespace {

// Registration runs before the lookup, so the first element read does not depend on some earlier
// setup call having been made.
ValueTransformerPtr metadataNamedTransformer(const std::string& name) {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(name);
}

// The last component of a path-like text, as a path's last component is taken (trailing "/" ignored).
std::string metadataLastPathComponent(const std::string& text) {
    // For "/a/bc/" end is 4 and start is 2, so two characters from index 3 give "bc". Text made
    // only of slashes gives "/", and empty text stays empty.
    size_t end = text.find_last_not_of('/');
    if (end == std::string::npos) return text.empty() ? std::string() : std::string("/");
    size_t start = text.rfind('/', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

template <class T>
std::vector<std::shared_ptr<T>> metadataTypedChildren(const VNKModel& model) {
    return model.childrenOfKind<T>();
}

// A null container gives an empty list, so callers need no check of their own; those that must
// tell a missing container from an empty one test the pointer first.
std::vector<VNKMetadataPtr> metadataItemsOfContainer(const VNKModelPtr& container) {
    std::vector<VNKMetadataPtr> out;
    if (!container) return out;
    return container->childrenOfKind<VNKMetadata>();
}

}  // namespace

// MARK: Class-level hooks

void VNKMetadata::declareProperties(VNKModelPropertyList& list) {
    using M = VNKMetadata;
    // Entries with a getter and setter pair go through the methods, so reading them by name gives
    // derived or inherited values; entries with one pointer touch the field directly. The names
    // must match the strings compared in propertyIsSerializable, valueTransformerHookForKey and
    // inheritedText.
    list.add("allowSync", &M::allowSync, &M::setAllowSync);
    list.add("addedAt", &M::addedAt);
    list.add("art", &M::art);
    list.add("audienceRating", &M::audienceRating);
    list.add("audienceRatingImageIdentifier", &M::audienceRatingImageIdentifier);
    list.add("childCount", &M::childCount);
    list.add("contentRating", &M::contentRating);
    list.add("extraType", &M::extraType);
    list.add("deletedAt", &M::deletedAt);
    list.add("duration", &M::duration);
    list.add("favorite", &M::favorite);
    list.add("grandparentKey", &M::grandparentKey);
    list.add("grandparentRatingKey", &M::grandparentRatingKey);
    list.add("grandparentType", &M::grandparentType, &M::setGrandparentType);
    list.add("grandparentTitle", &M::grandparentTitle, &M::setGrandparentTitle);
    list.add("grandparentTheme", &M::grandparentTheme);
    list.add("grandparentThumb", &M::grandparentThumb, &M::setGrandparentThumb);
    list.add("grandparentThumbAspectRatio", &M::grandparentThumbAspectRatio, &M::setGrandparentThumbAspectRatio);
    list.add("grandparentArt", &M::grandparentArt);
    list.add("guid", &M::guid);
    list.add("index", &M::index);
    list.add("key", &M::key);
    list.add("lastViewedAt", &M::lastViewedAt);
    list.add("leafCount", &M::leafCount);
    list.add("librarySectionID", &M::librarySectionID, &M::setLibrarySectionID);
    list.add("librarySectionTitle", &M::librarySectionTitle, &M::setLibrarySectionTitle);
    list.add("librarySectionUUID", &M::librarySectionUUID, &M::setLibrarySectionUUID);
    list.add("live", &M::live);
    list.add("originallyAvailableAt", &M::originallyAvailableAt);
    list.add("originalTitle", &M::originalTitle);
    list.add("parentIndex", &M::parentIndex, &M::setParentIndex);
    list.add("parentKey", &M::parentKey);
    list.add("parentRatingKey", &M::parentRatingKey);
    list.add("parentTitle", &M::parentTitle, &M::setParentTitle);
    list.add("parentTheme", &M::parentTheme);
    list.add("parentThumb", &M::parentThumb, &M::setParentThumb);
    list.add("parentThumbAspectRatio", &M::parentThumbAspectRatio, &M::setParentThumbAspectRatio);
    list.add("primaryExtraKey", &M::primaryExtraKey);
    list.add("reason", &M::reason);
    list.add("reasonID", &M::reasonID);
    list.add("reasonTitle", &M::reasonTitle);
    list.add("rating", &M::rating);
    list.add("ratingImageIdentifier", &M::ratingImageIdentifier);
    list.add("ratingKey", &M::ratingKey);
    list.add("search", &M::search);
    list.add("settings", &M::settings);
    list.add("skipChildren", &M::skipChildren);
    list.add("skipParent", &M::skipParent);
    list.add("source", &M::source, &M::setSource);
    list.add("sourceTitle", &M::sourceTitle);
    list.add("sourceIcon", &M::sourceIcon);
    list.add("studio", &M::studio);
    list.add("summary", &M::summary);
    list.add("tag", &M::tag);
    list.add("tagType", &M::tagType);
    list.add("theme", &M::theme);
    list.add("thumb", &M::thumb);
    list.add("thumbAspectRatio", &M::thumbAspectRatio, &M::setThumbAspectRatio);
    list.add("title", &M::title, &M::setTitle);
    list.add("type", &M::type, &M::setType);
    list.add("updatedAt", &M::updatedAt);
    list.add("url", &M::url);
    list.add("userRating", &M::userRating, &M::setUserRating);
    list.add("viewCount", &M::viewCount, &M::setViewCount);
    list.add("viewedLeafCount", &M::viewedLeafCount, &M::setViewedLeafCount);
    // Bound to the field and not to setViewOffset, so a value set by property name does not notify
    // the view offset observer.
    list.add("viewOffset", &M::viewOffset);
    list.add("year", &M::year);
    list.add("hasPremiumLyrics", &M::hasPremiumLyrics);
    list.add("selected", &M::selected);
    list.add("fromInaccessibleDevice", &M::fromInaccessibleDevice);
    list.add("sourceDevice", &M::sourceDevice);
    list.add("grandparentSubscriptionType", &M::grandparentSubscriptionType);
    list.add("subscriptionType", &M::subscriptionType);
}

// Tries the fixed table, then the classes known only by name, then the base class. An element name
// listed here therefore wins over whatever the base would choose for it.
std::optional<const VNKModelClass*> VNKMetadata::classHookForElementName(const std::string& name) const {
    // Built once; classes owned by other parts of the kit are found by name once they have loaded.
    static const std::unordered_map<std::string, const VNKModelClass*> table = [] {
        std::unordered_map<std::string, const VNKModelClass*> t{
            {"AiringNext", &VNKAiringNextContainer::staticModelClass()},
            {"AiringNow", &VNKAiringNowContainer::staticModelClass()},
            {"AutoTag", &VNKAutoTag::staticModelClass()},
            {"Chapter", &VNKChapter::staticModelClass()},
            {"Channel", &VNKChannelModel::staticModelClass()},
            {"Collection", &VNKCollection::staticModelClass()},
            {"Concert", &VNKConcert::staticModelClass()},
            {"Country", &VNKCountry::staticModelClass()},
            {"Director", &VNKDirector::staticModelClass()},
            {"Extras", &VNKExtrasContainer::staticModelClass()},
            {"Field", &VNKField::staticModelClass()},
            {"Genre", &VNKGenre::staticModelClass()},
            {"Label", &VNKLabel::staticModelClass()},
            {"Mood", &VNKMood::staticModelClass()},
            {"OnDeck", &VNKOnDeckContainer::staticModelClass()},
            {"PopularLeaves", &VNKPopularLeavesContainer::staticModelClass()},
            {"Producer", &VNKProducer::staticModelClass()},
            {"Related", &VNKRelatedContentContainer::staticModelClass()},
            {"Review", &VNKReview::staticModelClass()},
            {"Role", &VNKRole::staticModelClass()},
            {"Similar", &VNKSimilar::staticModelClass()},
            {"Topic", &VNKTopicModel::staticModelClass()},
            {"Vast", &VNKVast::staticModelClass()},
            {"Writer", &VNKWriter::staticModelClass()},
        };
        return t;
    }();
    if (auto it = table.find(name); it != table.end()) return it->second;
    // Only names are stored, and the class is looked up on each call. A class that is not
    // registered yet falls through to the base this time and can still be found on a later call.
    static const std::unordered_map<std::string, std::string> byName{
        {"Geolocation", "VNKGeolocation"}, {"Location", "VNKLocation"}, {"Media", "VNKMedia"}, {"Overlay", "VNKOverlay"}};
    if (auto it = byName.find(name); it != byName.end()) {
        if (auto cls = VNKModelClassNamed(it->second)) return cls;
    }
    return VNKModel::classHookForElementName(name);
}

// Mostly values worked out from the item's surroundings, which would be stale once written. The
// names are matched exactly; a key that passes the list can still be refused by the base class.
bool VNKMetadata::propertyIsSerializable(const std::string& key) const {
    static const char* const notSerialized[] = {"device",
                                                "contentSource",
                                                "playbackDevice",
                                                "playbackContentSource",
                                                "fromInaccessibleDevice",
                                                "containerIdentifier",
                                                "containerParameters",
                                                "containerPath",
                                                "relatedContentContainer",
                                                "typeString",
                                                "geolocation"};
    for (const char* k : notSerialized) {
        if (key == k) return false;
    }
    return VNKModel::propertyIsSerializable(key);
}

std::vector<std::pair<std::string, std::string>> VNKMetadata::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    // Each pair is the XML attribute name, then the property it fills. They are appended to the
    // base class's pairs, so those stay in force.
    names.emplace_back("audienceRatingImage", "audienceRatingImageIdentifier");
    // The attribute cannot keep its own name, because device() on this class is the server found
    // through the content source.
    names.emplace_back("device", "sourceDevice");
    names.emplace_back("ratingImage", "ratingImageIdentifier");
    return names;
}

std::optional<ValueTransformerPtr> VNKMetadata::valueTransformerHookForKey(const std::string& key) const {
    if (key == "originallyAvailableAt") return metadataNamedTransformer(VNKDayStringToDateTransformer);
    // Keys are property names, not attribute names. A new property of type VNKMetadataType has to
    // be added to this test as well, or its text will not go through the type transformer.
    if (key == "type" || key == "grandparentType" || key == "subscriptionType" || key == "grandparentSubscriptionType")
        return metadataNamedTransformer(VNKStringToMetadataTypeTransformer);
    if (key == "thumbAspectRatio" || key == "parentThumbAspectRatio" || key == "grandparentThumbAspectRatio")
        return metadataNamedTransformer(VNKStringToMetadataAspectRatioTransformerName);
    // The offset is held in seconds, as setViewOffset takes it, while the text is in milliseconds:
    // "90500" stands for 90.5.
    if (key == "viewOffset") return metadataNamedTransformer(VNKMillisecondStringToTimeIntervalTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

const std::vector<VNKMetadataType>& VNKMetadata::trackedTypes() {
    // One static list, built on first use and returned by reference, so callers may hold on to it
    // but must not expect a private copy.
    static const std::vector<VNKMetadataType> types{VNKMetadataType::Episode, VNKMetadataType::Season, VNKMetadataType::Show,
                                                    VNKMetadataType::Clip,    VNKMetadataType::Movie,  VNKMetadataType::Track,
                                                    VNKMetadataType::Album};
    return types;
}

// MARK: Construction and identity

bool VNKMetadata::initWithXMLElement(const platform::foundation::XMLElement& element) {
    // The base call has to come first: the tests below look at type_ and tagType, which this
    // method does not read from the element itself. If it fails, the item is not registered.
    if (!VNKModel::initWithXMLElement(element)) return false;
    if (element.hasName("Podcast")) type_ = VNKMetadataType::Podcast;
    // An element with no type attribute counts as a tag only when it has both tag and tagType; one
    // of them alone leaves the type as it was.
    if (!element.attributeForName("type") && element.attributeForName("tag") && element.attributeForName("tagType")) {
        type_ = VNKMetadataType::Tag;
    }
    // This runs after the tag test so that it also sees a type set there. With no type and tagType
    // 6 the item becomes Tag and then Person; with tagType 1 it stays Tag.
    if (type_ == VNKMetadataType::Tag && tagType >= 4 && tagType <= 7) type_ = VNKMetadataType::Person;
    // Comes last, once type_ has its final value.
    registerMetadata();
    return true;
}

void VNKMetadata::initWithModel(const VNKModel& model) {
    VNKModel::initWithModel(model);
    // The flag is barred from serialization, so it is carried over by hand. A source model that is
    // not metadata has no such flag, and the current value stays.
    if (auto other = dynamic_cast<const VNKMetadata*>(&model)) fromInaccessibleDevice = other->fromInaccessibleDevice;
}

namespace {
// Atomic so that one thread can set the hook while another reads it without a lock. It starts
// null, so whoever fetches it must check before calling.
std::atomic<VNKMetadata::XMLConstructionHook> gPlayQueueXMLConstructionHook{nullptr};
}

void VNKMetadata::setPlayQueueXMLConstructionHook(XMLConstructionHook hook) { gPlayQueueXMLConstructionHook.store(hook); }

VNKMetadata::XMLConstructionHook VNKMetadata::playQueueXMLConstructionHook() { return gPlayQueueXMLConstructionHook.load(); }

void VNKMetadata::setViewOffset(double seconds) {
    const bool changed = viewOffset != seconds;
    // The new value is stored before the observer runs, so the observer reads the new offset.
    // Setting 12.5 twice notifies once.
    viewOffset = seconds;
    if (!changed) return;
    ViewOffsetObserver observer;
    {
        std::lock_guard lock(viewOffsetObserverMutex_);
        // The observer is copied under the lock and called after it is released, so it may itself
        // call setViewOffsetObserver without deadlocking.
        observer = viewOffsetObserver_;
    }
    if (observer) observer(*this);
}

void VNKMetadata::setViewOffsetObserver(ViewOffsetObserver observer) {
    // An empty observer turns notification off. A call that setViewOffset has already copied out
    // may still run after this returns.
    std::lock_guard lock(viewOffsetObserverMutex_);
    viewOffsetObserver_ = std::move(observer);
}

VNKModelPtr VNKMetadata::copy() const {
    auto made = std::static_pointer_cast<VNKMetadata>(VNKModel::copy());
    // The getters are used here, not the fields, so values the original inherits from its
    // container become the copy's own.
    made->setContentSource(contentSource());
    // Fixes the copy's playback source even when the original had none of its own. If it is not
    // null, a later setContentSource on the copy does not change where the copy plays from.
    made->playbackContentSource_ = playbackContentSource();
    made->containerIdentifier_ = containerIdentifier();
    made->containerPath_ = containerPath();
    made->containerParameters_ = containerParameters();
    return made;
}

// Returning false keeps the child out of the ordinary children, so childrenOfKind on this item
// does not find these containers. A second container of the same kind replaces the first.
bool VNKMetadata::shouldAddChildObject(const VNKModelPtr& child) {
    if (!child) return VNKModel::shouldAddChildObject(child);
    if (child->isKindOfClassNamed("VNKExtrasContainer")) {
        extrasContainer_ = child;
        return false;
    }
    if (child->isKindOfClassNamed("VNKOnDeckContainer")) {
        onDeckContainer_ = child;
        return false;
    }
    if (child->isKindOfClassNamed("VNKRelatedContentContainer")) {
        relatedContentContainer_ = child;
        return false;
    }
    if (child->isKindOfClassNamed("VNKPopularLeavesContainer")) {
        popularLeavesContainer_ = child;
        return false;
    }
    return VNKModel::shouldAddChildObject(child);
}

bool VNKMetadata::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto item = dynamic_cast<const VNKMetadata*>(&other);
    // The other object must be of this object's class or derived from it; only then are the fields
    // compared.
    if (!item || !item->isKindOfClassNamed(className())) return false;
    return isEqualToMetadata(*item);
}

bool VNKMetadata::isEqualToMetadata(const VNKMetadataPtr& other) const { return other && isEqualToMetadata(*other); }

bool VNKMetadata::isEqualToMetadata(const VNKMetadata& other) const {
    // A field counts as a difference only when both items have it. Key "/a" without a title equals
    // key "/a" with title "B", and two items with no field in common compare equal.
    if (key && other.key && *key != *other.key) return false;
    auto mine = title();
    auto theirs = other.title();
    if (mine && theirs && *mine != *theirs) return false;
    return true;
}

size_t VNKMetadata::hash() const {
    uint64_t keyHash = key ? std::hash<std::string>{}(*key) : 0;
    uint64_t titleHash = title_ ? std::hash<std::string>{}(*title_) : 0;
    // Swaps the two halves of the key's hash. Without this, a key and a title with the same text
    // would cancel each other out in the XOR and give 0.
    uint64_t rotated = (keyHash << 32) | (keyHash >> 32);
    return size_t(rotated ^ titleHash);
}

std::string VNKMetadata::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto t = title();
    return std::string("<") + className() + ':' + address + " key:" + (key ? *key : "(null)") + " title:" + (t ? *t : "(null)") +
           " type:" + std::to_string(int64_t(type())) + " isDirectory:" + (isDirectory() ? "1" : "0") + '>';
}

// MARK: Derived fields

VNKMetadataType VNKMetadata::type() const {
    // A folder has no type of its own and is recognised by its key. The prefix test lets a query
    // follow the name: "/library/sections/2/folder?parent=7" ends in "folder?parent=7" and
    // matches.
    if (type_ == VNKMetadataType::Unknown && isDirectory() && key && key->starts_with("/library") &&
        metadataLastPathComponent(*key).starts_with("folder")) {
        return VNKMetadataType::Folder;
    }
    if (type_ == VNKMetadataType::Photo && isDirectory()) return VNKMetadataType::PhotoAlbum;
    return type_;
}

OptString VNKMetadata::title() const {
    // Uses the derived type, so people show their tag as title too. Without a tag the code goes on
    // to the tests below.
    auto t = type();
    if ((t == VNKMetadataType::Tag || t == VNKMetadataType::Person) && tag) return tag;
    // A Genre element has its name in the extra data. If it is not there the answer is no title,
    // even when title_ is set.
    if (elementName() == "Genre") {
        if (auto genre = extraData().find("genre"); genre && genre->string()) return *genre->string();
        return std::nullopt;
    }
    return title_;
}

VNKMetadataType VNKMetadata::grandparentType() const {
    if (grandparentType_ != VNKMetadataType::Unknown) return grandparentType_;
    // Inferred from the item's own type when none is stored: an episode answers Show, a track
    // Artist. Other types stay Unknown.
    switch (type()) {
        case VNKMetadataType::Episode: return VNKMetadataType::Show;
        case VNKMetadataType::Track: return VNKMetadataType::Artist;
        default: return VNKMetadataType::Unknown;
    }
}

bool VNKMetadata::allowSync() const {
    // Outside a library section only playlists go further. The section getters include inherited
    // values, so an item whose container names the section passes.
    if (librarySectionID() == 0 && !librarySectionUUID() && type() != VNKMetadataType::Playlist) return false;
    if (allowSync_) return true;
    auto c = container();
    // Extras do not take the permission of the container around them; only their own allowSync_
    // can allow it.
    if (!c || c->isKindOfClassNamed("VNKExtrasContainer")) return false;
    auto typed = std::dynamic_pointer_cast<VNKContainer>(c);
    return typed && typed->allowSync();
}

// The item's own text wins as soon as it is set, even if it is empty; only an unset value is
// looked up in the parent.
OptString VNKMetadata::inheritedText(const OptString& own, const std::string& key) const {
    if (own) return own;
    auto p = parent();
    if (!p) return std::nullopt;
    // Typed lookups first: a container's and an item's own getters know their own inheritance.
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) {
        if (key == "librarySectionTitle") return c->librarySectionTitle();
        if (key == "librarySectionUUID") return c->librarySectionUUID();
        if (key == "parentTitle") return c->parentTitle();
        if (key == "grandparentTitle") return c->grandparentTitle();
    }
    // Reached by parents that are not containers and by containers asked for a key not listed
    // above. A value that is not a string counts as missing.
    Value value = p->valueForKey(key);
    if (auto s = value.string()) return *s;
    return std::nullopt;
}

int64_t VNKMetadata::librarySectionID() const {
    // Zero means unset, so an item stored with section 0 reports its parent's section. With no
    // parent the result is 0.
    if (librarySectionID_ != 0) return librarySectionID_;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) return c->librarySectionID();
    if (auto item = std::dynamic_pointer_cast<VNKContainerItem>(p)) return item->librarySectionID();
    return p ? p->valueForKey("librarySectionID").intValue() : 0;
}

uint64_t VNKMetadata::parentIndex() const {
    // As zero stands for unset, an item in season 0 takes the index of its parent if that has one.
    if (parentIndex_ != 0) return parentIndex_;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) return c->parentIndex();
    return p ? p->valueForKey("parentIndex").uintValue() : 0;
}

OptString VNKMetadata::containerIdentifier() const {
    if (containerIdentifier_) return containerIdentifier_;
    auto p = parent();
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(p)) {
        if (auto identifier = c->identifier()) return identifier;
    }
    // Climbs through metadata parents until one has an identifier or sits in a container that
    // does. A container without one ends the search.
    if (auto m = std::dynamic_pointer_cast<VNKMetadata>(p)) return m->containerIdentifier();
    return std::nullopt;
}

std::optional<Dictionary> VNKMetadata::containerParameters() const {
    if (containerParameters_) return containerParameters_;
    // Only the direct parent is asked; unlike the identifier, parameters are not sought through a
    // metadata parent.
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(parent())) return c->parameters();
    return std::nullopt;
}

OptString VNKMetadata::containerPath() const {
    if (containerPath_) return containerPath_;
    if (auto c = std::dynamic_pointer_cast<VNKContainer>(parent())) return c->path();
    return std::nullopt;
}

void VNKMetadata::setContentSource(std::shared_ptr<VNKContentSource> value) {
    // The source given up ends after the lock is let go: its end may let models go.
    std::lock_guard lock(linkLockFor(this));
    // After the swap the parameter holds the old source, and a parameter is destroyed after the
    // local lock guard. A plain copy assignment could destroy the old source while the lock is
    // still held.
    contentSource_.swap(value);
}

std::shared_ptr<VNKContentSource> VNKMetadata::contentSource() const {
    std::shared_ptr<VNKContentSource> own;
    {
        std::lock_guard lock(linkLockFor(this));
        // Takes a counted reference under the lock, so the source stays alive after release. The
        // container is asked only later, with this lock free while it looks up its own source.
        own = contentSource_;
    }
    if (own) return own;
    auto c = std::dynamic_pointer_cast<VNKContainer>(container());
    return c ? c->contentSource() : nullptr;
}

std::shared_ptr<VNKContentSource> VNKMetadata::playbackContentSource() const {
    if (playbackContentSource_) return playbackContentSource_;
    return contentSource();
}

std::shared_ptr<VNKServer> VNKMetadata::device() const {
    auto source = contentSource();
    return source ? source->server() : nullptr;
}

std::shared_ptr<VNKServer> VNKMetadata::playbackDevice() const {
    auto source = playbackContentSource();
    return source ? source->server() : nullptr;
}

std::optional<std::string> VNKMetadata::deviceIdentifier() const {
    auto server = device();
    return server ? server->identifier() : std::nullopt;
}

// MARK: Classification

bool VNKMetadata::isDirectory() const {
    // Goes by the XML element name and never by type(), which itself calls this method; testing
    // the type here would recurse without end.
    const std::string& name = elementName();
    return name == "Directory" || name == "Genre" || name == "Playlist" || name == "Podcast";
}

int64_t VNKMetadata::contentType() const {
    const std::string& name = elementName();
    if (name == "Directory") {
        // A directory of unknown content falls through to the container's type. Track, Photo and
        // Video elements are settled by name alone, whatever type they have.
        auto own = VNKContentTypeForMetadataType(int64_t(type()));
        if (own != VNKContentTypeUnknown) return own;
    } else if (name == "Track") {
        return VNKContentTypeAudio;
    } else if (name == "Photo") {
        return VNKContentTypeImage;
    } else if (name == "Video") {
        return VNKContentTypeVideo;
    }
    auto c = std::dynamic_pointer_cast<VNKContainer>(container());
    return c ? VNKContentTypeForMetadataType(int64_t(c->type())) : VNKContentTypeUnknown;
}

// The directory test is needed because contentType() can also name a kind for a Directory element,
// which groups items and is not media itself.
bool VNKMetadata::isMediaMetadata() const { return contentType() != VNKContentTypeUnknown && !isDirectory(); }

bool VNKMetadata::isLibraryMetadata() const {
    std::optional<std::string> hubIdentifier;
    auto p = parent();
    // The hub is recognised by class name and read by property key, so this code does not need the
    // hub's type. Only the direct parent is considered.
    if (p && p->isKindOfClassNamed("VNKHub")) {
        Value identifier = p->valueForKey("hubIdentifier");
        if (auto s = identifier.string()) hubIdentifier = *s;
    }
    // The key taken against the item's own path and server, which outlive its container; without
    // a server there is no path to test.
    std::optional<std::string> path;
    if (key && device()) path = URLStringWithRelativePath(*key);
    return VNKIsLibraryItem(containerIdentifier(), hubIdentifier, librarySectionID(), librarySectionUUID(), path, contentSource());
}

bool VNKMetadata::isLocalExtra() const { return isExtra() && guid && guid->starts_with("file://"); }

// parentIndex 2019 with index 0 gives true; index 3, or parentIndex 12, gives false. The parent
// index may be inherited from the container.
bool VNKMetadata::isDateBasedEpisode() const { return parentIndex() >= 1000 && index == 0; }

// MARK: Children

std::vector<std::shared_ptr<VNKChapter>> VNKMetadata::chapters() const { return metadataTypedChildren<VNKChapter>(*this); }
// Each of these returns its own vector, so changing it leaves the item's children alone, though
// the elements are shared. Items inside the nested containers are not included.
std::vector<std::shared_ptr<VNKCollection>> VNKMetadata::collections() const { return metadataTypedChildren<VNKCollection>(*this); }
std::vector<std::shared_ptr<VNKConcert>> VNKMetadata::concerts() const { return metadataTypedChildren<VNKConcert>(*this); }
std::vector<std::shared_ptr<VNKCountry>> VNKMetadata::countries() const { return metadataTypedChildren<VNKCountry>(*this); }
std::vector<std::shared_ptr<VNKDirector>> VNKMetadata::directors() const { return metadataTypedChildren<VNKDirector>(*this); }
std::vector<std::shared_ptr<VNKGenre>> VNKMetadata::genres() const { return metadataTypedChildren<VNKGenre>(*this); }
std::vector<std::shared_ptr<VNKMood>> VNKMetadata::moods() const { return metadataTypedChildren<VNKMood>(*this); }
std::vector<std::shared_ptr<VNKProducer>> VNKMetadata::producers() const { return metadataTypedChildren<VNKProducer>(*this); }
std::vector<std::shared_ptr<VNKReview>> VNKMetadata::reviews() const { return metadataTypedChildren<VNKReview>(*this); }
std::vector<std::shared_ptr<VNKRole>> VNKMetadata::roles() const { return metadataTypedChildren<VNKRole>(*this); }
std::vector<std::shared_ptr<VNKWriter>> VNKMetadata::writers() const { return metadataTypedChildren<VNKWriter>(*this); }
std::vector<std::shared_ptr<VNKTopicModel>> VNKMetadata::topics() const { return metadataTypedChildren<VNKTopicModel>(*this); }

std::shared_ptr<VNKVast> VNKMetadata::VAST() const {
    auto all = metadataTypedChildren<VNKVast>(*this);
    // If there are several, the first child wins; null means there is none.
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<VNKChannelModel> VNKMetadata::channel() const {
    auto all = metadataTypedChildren<VNKChannelModel>(*this);
    return all.empty() ? nullptr : all.front();
}

// MARK: Nested containers

void VNKMetadata::setRelatedContentContainer(const VNKModelPtr& container) {
    // The old container is detached before it is replaced, so it does not keep pointing to this
    // item as its parent. Passing null just clears the field.
    if (relatedContentContainer_) relatedContentContainer_->setParent(nullptr);
    relatedContentContainer_ = container;
    // shared_from_this needs the item to be owned by a shared_ptr already, so this method cannot
    // be used from a constructor or on a stack object.
    if (container) container->setParent(std::static_pointer_cast<VNKModel>(shared_from_this()));
}

std::optional<std::vector<VNKMetadataPtr>> VNKMetadata::allExtras() const {
    // No value means there is no extras container; an empty vector means there is one without
    // extras. hasExtras needs both tests for that reason.
    if (!extrasContainer_) return std::nullopt;
    std::vector<VNKMetadataPtr> out;
    for (auto& extra : extrasContainer_->childrenOfKind<VNKExtraMetadata>()) out.push_back(extra);
    return out;
}

std::vector<VNKMetadataPtr> VNKMetadata::extrasWithTypes(const std::vector<uint64_t>& types) const {
    std::vector<VNKMetadataPtr> out;
    auto all = allExtras();
    if (!all) return out;
    for (auto& extra : *all) {
        // Results keep the container's order, not the order of the requested types, and a type
        // listed twice does not repeat an extra.
        if (std::find(types.begin(), types.end(), extra->extraType) != types.end()) out.push_back(extra);
    }
    return out;
}

bool VNKMetadata::hasExtras() const {
    auto all = allExtras();
    return all && !all->empty();
}

std::vector<VNKMetadataPtr> VNKMetadata::allMusicVideoExtras() const {
    // Wider than the name suggests: behind-the-scenes, concert and interview extras are included.
    return extrasWithTypes({VNKExtraTypeMusicVideo, VNKExtraTypeLiveMusicVideo, VNKExtraTypeLyricMusicVideo, VNKExtraTypeBehindTheScenes,
                            VNKExtraTypeConcert, VNKExtraTypeInterview});
}

std::optional<std::vector<VNKMetadataPtr>> VNKMetadata::allOnDeckContent() const {
    if (!onDeckContainer_) return std::nullopt;
    return metadataItemsOfContainer(onDeckContainer_);
}

std::vector<VNKMetadataPtr> VNKMetadata::onDeckContentWithType(VNKMetadataType type) const {
    std::vector<VNKMetadataPtr> out;
    for (auto& item : metadataItemsOfContainer(onDeckContainer_)) {
        // Compares the derived type, so a request for PhotoAlbum finds a Photo item that is a
        // directory.
        if (item->type() == type) out.push_back(item);
    }
    return out;
}

bool VNKMetadata::hasOnDeckContent() const {
    auto all = allOnDeckContent();
    return all && !all->empty();
}

// Unlike allOnDeckContent, this does not tell a missing container from an empty one; both give an
// empty list.
std::vector<VNKMetadataPtr> VNKMetadata::popularLeaves() const { return metadataItemsOfContainer(popularLeavesContainer_); }

VNK_MODEL_REGISTER_BY_NAME(VNKMetadata);
VNK_MODEL_REGISTER_BY_NAME(VNKExtraMetadata);
VNK_MODEL_REGISTER_BY_NAME(VNKPlaceholderMetadata);
