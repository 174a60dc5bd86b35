/*
 * Models a sync item that is read from XML, written back to XML and turned into request fields.
 * Scalar values come from the properties each class declares, while location, media settings,
 * policy, server and status are separate part objects carried as child elements. On reading,
 * classForChildElement picks the class for an element and shouldAddChildObject puts the finished
 * object in its member. Some XML attribute names differ from the property names, and parameters()
 * uses the XML spelling for those. Writing and describing an item take lock_ around their use of
 * the status.
 */
#include "kit/sync/VNKSyncItem.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/URL.h"

#include <cstdio>
#include <functional>

using platform::foundation::Value;
using XMLElementHandle = platform::foundation::XMLElement;

VNK_MODEL_REGISTER_BY_NAME(VNKSyncItem);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncItemLocation);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncItemMediaSettings);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncItemPolicy);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncItemServer);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncItemStatus);

namespace {

std::string addressText(const void* address) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", address);
    return buffer;
}

std::string textOr(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

void VNKSyncItemLocation::declareProperties(VNKModelPropertyList& list) { list.add("uri", &VNKSyncItemLocation::uri); }

void VNKSyncItemMediaSettings::declareProperties(VNKModelPropertyList& list) {
    list.add("audioBitrate", &VNKSyncItemMediaSettings::audioBitrate);
    list.add("audioBoost", &VNKSyncItemMediaSettings::audioBoost);
    list.add("imageQuality", &VNKSyncItemMediaSettings::imageQuality);
    list.add("imageResolution", &VNKSyncItemMediaSettings::imageResolution);
    list.add("maxVideoBitrate", &VNKSyncItemMediaSettings::maxVideoBitrate);
    list.add("subtitleSize", &VNKSyncItemMediaSettings::subtitleSize);
    list.add("videoQuality", &VNKSyncItemMediaSettings::videoQuality);
    list.add("videoResolution", &VNKSyncItemMediaSettings::videoResolution);
}

// Each pair holds the attribute name first and the property key second, so musicBitrate="192" ends
// up in audioBitrate. The pairs are added to the inherited ones, not put in their place.
std::vector<std::pair<std::string, std::string>> VNKSyncItemMediaSettings::propertyKeysForAttributeNames() const {
    auto keys = VNKModel::propertyKeysForAttributeNames();
    keys.emplace_back("musicBitrate", "audioBitrate");
    keys.emplace_back("photoQuality", "imageQuality");
    keys.emplace_back("photoResolution", "imageResolution");
    return keys;
}

bool VNKSyncItemMediaSettings::initWithXMLElement(const XMLElementHandle& element) {
    if (!VNKModel::initWithXMLElement(element)) return false;
    // A missing attribute means the original bitrate, not zero. This has to run after the base
    // class has read the attributes, and it mirrors parameters(), which leaves the field out for
    // the same constant.
    if (!element.attributeForName("musicBitrate")) audioBitrate = VNKSyncItemOriginalAudioBitrate;
    return true;
}

void VNKSyncItemPolicy::declareProperties(VNKModelPropertyList& list) {
    list.add("count", &VNKSyncItemPolicy::count);
    list.add("unwatched", &VNKSyncItemPolicy::unwatched);
}

std::vector<std::pair<std::string, std::string>> VNKSyncItemPolicy::propertyKeysForAttributeNames() const {
    auto keys = VNKModel::propertyKeysForAttributeNames();
    // The count travels as "value", the same name that parameters() uses for it.
    keys.emplace_back("value", "count");
    return keys;
}

void VNKSyncItemServer::declareProperties(VNKModelPropertyList& list) {
    list.add("machineIdentifier", &VNKSyncItemServer::machineIdentifier);
}

void VNKSyncItemStatus::declareProperties(VNKModelPropertyList& list) {
    list.add("state", &VNKSyncItemStatus::state);
    list.add("failure", &VNKSyncItemStatus::failure);
    list.add("failureCode", &VNKSyncItemStatus::failureCode);
    list.add("itemsCount", &VNKSyncItemStatus::itemsCount);
    list.add("itemsCompleteCount", &VNKSyncItemStatus::itemsCompleteCount);
    list.add("itemsDownloadedCount", &VNKSyncItemStatus::itemsDownloadedCount);
    list.add("itemsFailedCount", &VNKSyncItemStatus::itemsFailedCount);
    list.add("itemsReadyCount", &VNKSyncItemStatus::itemsReadyCount);
    list.add("itemsSuccessfulCount", &VNKSyncItemStatus::itemsSuccessfulCount);
}

// Gives the counts only; state and failure details are not part of the text. It takes no lock
// itself, so VNKSyncItem::description holds the item's lock around the call.
std::string VNKSyncItemStatus::description() const {
    return "<VNKSyncItemStatus:" + addressText(this) + " itemsCount=" + std::to_string(itemsCount) +
           " itemsCompleteCount=" + std::to_string(itemsCompleteCount) + " itemsDownloadedCount=" + std::to_string(itemsDownloadedCount) +
           " itemsFailedCount=" + std::to_string(itemsFailedCount) + " itemsReadyCount=" + std::to_string(itemsReadyCount) +
           " itemsSuccessfulCount=" + std::to_string(itemsSuccessfulCount) + ">";
}

// The five parts are not declared here, because they travel as child elements and not as
// attributes. iden and version go through a getter and setter pair, the other properties straight
// to their members.
void VNKSyncItem::declareProperties(VNKModelPropertyList& list) {
    list.add("iden", &VNKSyncItem::idenValue, &VNKSyncItem::setIdenValue);
    list.add("contentType", &VNKSyncItem::contentType);
    list.add("metadataType", &VNKSyncItem::metadataType);
    list.add("rootTitle", &VNKSyncItem::rootTitle);
    list.add("title", &VNKSyncItem::title);
    list.add("version", &VNKSyncItem::versionValue, &VNKSyncItem::setVersionValue);
}

// Each part starts as a default object, so an item whose XML lacks an element still has that part.
// parameters() relies on this: it dereferences mediaSettings and policy without a null check.
VNKSyncItem::VNKSyncItem()
    : location(vn::make<VNKSyncItemLocation>()),
      mediaSettings(vn::make<VNKSyncItemMediaSettings>()),
      policy(vn::make<VNKSyncItemPolicy>()),
      server(vn::make<VNKSyncItemServer>()),
      status(vn::make<VNKSyncItemStatus>()) {}

// Both types are text outside and numbers in memory. parameters() runs the same two transformers
// in reverse, so a key changed here must be changed there as well.
std::optional<platform::foundation::ValueTransformerPtr> VNKSyncItem::valueTransformerHookForKey(const std::string& key) const {
    if (key == "contentType") return VNKValueTransformers::named(VNKStringToContentTypeTransformer);
    if (key == "metadataType") return VNKValueTransformers::named(VNKStringToMetadataTypeTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

// Names are matched exactly, including case. A new kind of part needs a line here, a cast in
// shouldAddChildObject and an entry in the list of writeXMLElement, or it gets lost on one of the
// ways.
const VNKModelClass* VNKSyncItem::classForChildElement(const XMLElementHandle& element) const {
    const auto name = element.name();
    if (name == "Location") return &VNKSyncItemLocation::staticModelClass();
    if (name == "MediaSettings") return &VNKSyncItemMediaSettings::staticModelClass();
    if (name == "Policy") return &VNKSyncItemPolicy::staticModelClass();
    if (name == "Server") return &VNKSyncItemServer::staticModelClass();
    if (name == "Status") return &VNKSyncItemStatus::staticModelClass();
    return VNKModel::classForChildElement(element);
}

// Sorts a child by its type, not by its element name. When an element occurs twice the last one
// wins, and a part that never arrives keeps its default object. The answer is false for every
// child, including one that matches none of the five types.
bool VNKSyncItem::shouldAddChildObject(const VNKModelPtr& child) {
    if (auto part = std::dynamic_pointer_cast<VNKSyncItemLocation>(child)) location = part;
    if (auto part = std::dynamic_pointer_cast<VNKSyncItemMediaSettings>(child)) mediaSettings = part;
    if (auto part = std::dynamic_pointer_cast<VNKSyncItemPolicy>(child)) policy = part;
    if (auto part = std::dynamic_pointer_cast<VNKSyncItemServer>(child)) server = part;
    if (auto part = std::dynamic_pointer_cast<VNKSyncItemStatus>(child)) status = part;
    return false;
}

bool VNKSyncItem::initWithXMLElement(const XMLElementHandle& element) {
    if (!VNKModel::initWithXMLElement(element)) return false;
    // Zero stands for no content type given, and it is then derived from the metadata type. That
    // value is only there once the base class has read the element, so the order matters; a
    // content type that was given is kept.
    if (contentType == 0) contentType = VNKContentTypeForMetadataType(metadataType);
    return true;
}

void VNKSyncItem::writeXMLElement(XMLElementHandle& element) const {
    VNKModel::writeXMLElement(element);
    // The order of this array is the order of the child elements. For an item to be read back,
    // each part's default element name must be one that classForChildElement knows.
    const VNKModel* parts[] = {location.get(), mediaSettings.get(), policy.get(), server.get(), status.get()};
    for (auto* part : parts) {
        if (!part) continue;
        auto child = element.addChildElementWithName(part->defaultElementName());
        // Only the status is written under lock_, and the guard ends with the loop pass, so the
        // lock is not held while other parts are written.
        if (part != status.get()) {
            part->writeXMLElement(child);
            continue;
        }
        std::lock_guard guard(lock_);
        part->writeXMLElement(child);
    }
}

std::string VNKSyncItem::description() const {
    std::string statusText = "(null)";
    // The inner block releases the lock as soon as the status text is copied, before the rest of
    // the description is built.
    if (status) {
        std::lock_guard guard(lock_);
        statusText = status->description();
    }
    return "<VNKSyncItem:" + addressText(this) + " iden=" + std::to_string(iden) + " title=" + textOr(title) + " status=" + statusText +
           ">";
}

bool VNKSyncItem::isDirectoryItem() const {
    const auto uri = location && location->uri ? *location->uri : std::string();
    if (uri.rfind("playlist://", 0) == 0) return true;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t slash = uri.find('/', start);
        pieces.push_back(uri.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return pieces.size() >= 4 && pieces[3] == "directory";
}

bool VNKSyncItem::isMetadataItem() const {
    if (!location || !location->uri) return false;
    // The path may sit percent-encoded inside the URI, so "%2Flibrary%2Fmetadata%2F42" has to be
    // decoded before the search. Text that cannot be decoded is searched as it stands. The match
    // may be anywhere in the URI.
    auto decoded = platform::foundation::percentDecode(*location->uri).value_or(*location->uri);
    return decoded.find("/library/metadata") != std::string::npos;
}

// Compares the server's machine identifier and the location URI; title, settings and policy play
// no part. A missing part and a part without a value are the same here, so two items that both
// lack a URI agree on it.
bool VNKSyncItem::hasSameContentAs(const VNKSyncItem& other) const {
    auto machine = [](const VNKSyncItem& item) { return item.server ? item.server->machineIdentifier : std::nullopt; };
    auto uri = [](const VNKSyncItem& item) { return item.location ? item.location->uri : std::nullopt; };
    return machine(*this) == machine(other) && uri(*this) == uri(other);
}

bool VNKSyncItem::isEqualToSyncItem(const VNKSyncItem& other) const { return hasSameContentAs(other) && iden == other.iden; }

// Leaves iden out, which keeps the rule that equal items have equal hashes; items differing only
// in iden share a hash and are told apart by isEqualToSyncItem. Swapping the halves of the machine
// hash keeps the two inputs from simply cancelling out in the exclusive or when both texts are the
// same.
size_t VNKSyncItem::hash() const {
    uint64_t machine = std::hash<std::string>()(server && server->machineIdentifier ? *server->machineIdentifier : std::string());
    uint64_t uri = std::hash<std::string>()(location && location->uri ? *location->uri : std::string());
    return size_t(((machine << 32) | (machine >> 32)) ^ uri);
}

// Builds the fields that describe the item in a request, keyed in nested bracket form and sorted
// by key because of the map. Optional values that are not set are left out, but the title is
// always present, if need be as empty text.
std::map<std::string, std::string> VNKSyncItem::parameters() const {
    std::map<std::string, std::string> fields;
    auto contentText = VNKValueTransformers::reverseTransform(VNKStringToContentTypeTransformer, Value(contentType));
    // A content type without a text form is sent as "unknown", whereas a metadata type without one
    // is sent as empty text further down.
    fields["SyncItem[contentType]"] = contentText.isString() && !contentText.stringValue().empty() ? contentText.stringValue() : "unknown";
    if (location && location->uri) fields["SyncItem[Location][uri]"] = *location->uri;
    if (server && server->machineIdentifier) fields["SyncItem[machineIdentifier]"] = *server->machineIdentifier;
    const auto& media = *mediaSettings;
    fields["SyncItem[MediaSettings][audioBoost]"] = std::to_string(media.audioBoost);
    if (media.audioBitrate != VNKSyncItemOriginalAudioBitrate)
        fields["SyncItem[MediaSettings][musicBitrate]"] = std::to_string(media.audioBitrate);
    fields["SyncItem[MediaSettings][photoQuality]"] = std::to_string(media.imageQuality);
    if (media.imageResolution) fields["SyncItem[MediaSettings][photoResolution]"] = *media.imageResolution;
    fields["SyncItem[MediaSettings][subtitleSize]"] = std::to_string(media.subtitleSize);
    fields["SyncItem[MediaSettings][videoQuality]"] = std::to_string(media.videoQuality);
    fields["SyncItem[MediaSettings][maxVideoBitrate]"] = std::to_string(media.maxVideoBitrate);
    if (media.videoResolution) fields["SyncItem[MediaSettings][videoResolution]"] = *media.videoResolution;
    auto typeText = VNKValueTransformers::reverseTransform(VNKStringToMetadataTypeTransformer, Value(metadataType));
    fields["SyncItem[metadataType]"] = typeText.isString() ? typeText.stringValue() : std::string();
    // The scope follows from the count: 5 gives scope "count" with value "5", while 0 means no
    // limit and gives scope "all", with value "0" still sent.
    fields["SyncItem[Policy][scope]"] = policy->count != 0 ? "count" : "all";
    fields["SyncItem[Policy][unwatched]"] = policy->unwatched ? "1" : "0";
    fields["SyncItem[Policy][value]"] = std::to_string(policy->count);
    if (rootTitle) fields["SyncItem[rootTitle]"] = *rootTitle;
    fields["SyncItem[title]"] = title.value_or("");
    // Version 0 counts as not set and is left out.
    if (version != 0) fields["SyncItem[version]"] = std::to_string(version);
    return fields;
}
