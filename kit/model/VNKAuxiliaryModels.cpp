/*
 * Describes how each small model is read from XML: which fields it has, which attributes fill
 * fields of another name, which texts become numbers and which class a child element gets. Classes
 * are registered by name so that code elsewhere, such as the child table of VNKContainer, can find
 * them without including this header. Lookups such as places() and subscriptions() then search the
 * children that were read. The synced models form a chain in which metadata makes synced media and
 * media makes synced parts, and the sync state of an item is read from the end of that chain.
 */
#include "kit/model/VNKAuxiliaryModels.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"

#include <algorithm>

using platform::foundation::ValueTransformerPtr;

// Registration lets VNKModelClassNamed find a class from its text name. VNKContainer looks up
// VNKProvider and VNKSubscriptionTemplateModel this way, and without the entry their elements
// would be read as plain models.
VNK_MODEL_REGISTER_BY_NAME(VNKCoordinates);
VNK_MODEL_REGISTER_BY_NAME(VNKPlace);
VNK_MODEL_REGISTER_BY_NAME(VNKGeolocation);
VNK_MODEL_REGISTER_BY_NAME(VNKLocation);
VNK_MODEL_REGISTER_BY_NAME(VNKOverlay);
VNK_MODEL_REGISTER_BY_NAME(VNKRelatedDirectory);
VNK_MODEL_REGISTER_BY_NAME(VNKProvider);
VNK_MODEL_REGISTER_BY_NAME(VNKChannel);
VNK_MODEL_REGISTER_BY_NAME(VNKChannelContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKSubscriptionTemplateModel);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncPart);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncMedia);
VNK_MODEL_REGISTER_BY_NAME(VNKSyncMetadata);
VNK_MODEL_REGISTER_BY_NAME(VNKGroupedSyncMetadata);

// MARK: Geolocation

void VNKCoordinates::declareProperties(VNKModelPropertyList& list) {
    // Each entry ties a property name to the member that stores it. The hooks below receive these
    // property names as their key, so renaming one means changing the hooks and attribute tables
    // that mention it.
    list.add("longitude", &VNKCoordinates::longitude);
    list.add("latitude", &VNKCoordinates::latitude);
}

void VNKPlace::declareProperties(VNKModelPropertyList& list) {
    list.add("iden", &VNKPlace::iden);
    list.add("filter", &VNKPlace::filter);
    list.add("tag", &VNKPlace::tag);
    list.add("placeType", &VNKPlace::placeType);
}

std::vector<std::pair<std::string, std::string>> VNKPlace::propertyKeysForAttributeNames() const {
    // The attribute name comes first and the property second, so type="..." lands in placeType.
    // The filter and tag attributes already carry the names of their properties and need no entry.
    return {{"id", "iden"}, {"type", "placeType"}};
}

std::optional<ValueTransformerPtr> VNKPlace::valueTransformerHookForKey(const std::string& key) const {
    // The key is the property name, not the attribute "type". The attribute holds text while the
    // field is an integer, so a named transformer converts between them.
    if (key == "placeType") return VNKValueTransformers::named(VNKStringToPlaceTypeTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

std::optional<const VNKModelClass*> VNKGeolocation::classHookForElementName(const std::string& elementName) const {
    // coordinates() and places() pick children by class, so they find something only because these
    // two element names are given their own classes here.
    if (elementName == "Coordinates") return &VNKCoordinates::staticModelClass();
    if (elementName == "Place") return &VNKPlace::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

bool VNKGeolocation::propertyIsSerializable(const std::string& key) const {
    // Both names are views of the child list rather than stored attributes, so they are kept out
    // of serialization; every other key is left to the base.
    return key != "coordinates" && key != "places" && VNKModel::propertyIsSerializable(key);
}

std::shared_ptr<VNKCoordinates> VNKGeolocation::coordinates() const {
    // Only a found child is remembered. While there is none, each call searches again, so
    // coordinates added later are still picked up; once found, the same object is returned even if
    // the children change.
    if (!coordinates_) {
        auto all = childrenOfKind<VNKCoordinates>();
        if (!all.empty()) coordinates_ = all.front();
    }
    return coordinates_;
}

const std::vector<std::shared_ptr<VNKPlace>>& VNKGeolocation::places() const {
    // Unlike coordinates_, an empty result is remembered too, because the optional is set after
    // the first search. Places added after the first call are not seen. The returned reference is
    // to the kept vector and lasts only as long as this model.
    if (!places_) places_ = childrenOfKind<VNKPlace>();
    return *places_;
}

// MARK: Locations, overlays, directories, providers

void VNKLocation::declareProperties(VNKModelPropertyList& list) {
    list.add("iden", &VNKLocation::iden);
    list.add("path", &VNKLocation::path);
}

std::string VNKLocation::description() const {
    return VNKDebugDescription(className(), this, {{"iden", std::to_string(iden)}, {"path", VNKDescriptionText(path)}});
}

void VNKOverlay::declareProperties(VNKModelPropertyList& list) {
    using O = VNKOverlay;
    // Margins and sizes are read as integers, while the alignment and scaling values stay as text
    // for the user of the overlay to interpret.
    list.add("key", &O::key);
    list.add("marginLeft", &O::marginLeft);
    list.add("marginRight", &O::marginRight);
    list.add("marginTop", &O::marginTop);
    list.add("marginBottom", &O::marginBottom);
    list.add("width", &O::width);
    list.add("height", &O::height);
    list.add("relative", &O::relative);
    list.add("alignHorizontal", &O::alignHorizontal);
    list.add("alignVertical", &O::alignVertical);
    list.add("imageScaling", &O::imageScaling);
    list.add("marginScaling", &O::marginScaling);
}

void VNKRelatedDirectory::declareProperties(VNKModelPropertyList& list) {
    list.add("browse", &VNKRelatedDirectory::browse);
    list.add("title", &VNKRelatedDirectory::title);
    list.add("key", &VNKRelatedDirectory::key);
}

// A missing key answers false. The prefix must stand at the very start:
// "/services/gracenote/similar" matches, but "/library/services/gracenote/" does not.
bool VNKRelatedDirectory::isGracenoteCollection() const { return key && key->rfind("/services/gracenote/", 0) == 0; }

std::string VNKRelatedDirectory::description() const {
    return VNKDebugDescription(className(), this, {{"key", VNKDescriptionText(key)}, {"title", VNKDescriptionText(title)}});
}

void VNKProvider::declareProperties(VNKModelPropertyList& list) {
    list.add("machineIdentifier", &VNKProvider::machineIdentifier);
    list.add("key", &VNKProvider::key);
}

std::string VNKProvider::description() const { return VNKDebugDescription(className(), this, {{"key", VNKDescriptionText(key)}}); }

// MARK: Channels

void VNKChannel::declareProperties(VNKModelPropertyList& list) {
    using C = VNKChannel;
    list.add("art", &C::art);
    list.add("hasPreferences", &C::hasPreferences);
    list.add("icon", &C::icon);
    list.add("identifier", &C::identifier);
    list.add("key", &C::key);
    list.add("lastAccessedAt", &C::lastAccessedAt);
    list.add("name", &C::name);
    list.add("type", &C::type);
    list.add("platforms", &C::platforms);
}

std::vector<std::pair<std::string, std::string>> VNKChannel::propertyKeysForAttributeNames() const {
    // The server's shorter attribute names are mapped to the property names, so title="News" fills
    // name and hasPrefs="1" fills hasPreferences.
    return {{"hasPrefs", "hasPreferences"}, {"thumb", "icon"}, {"title", "name"}};
}

std::string VNKChannel::description() const {
    return VNKDebugDescription(className(), this, {{"identifier", VNKDescriptionText(identifier)}, {"name", VNKDescriptionText(name)}});
}

const VNKModelClass* VNKChannelContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    // The element is ignored and every child becomes a channel. Without this override a Directory
    // child would go through the attribute tests of VNKContainer and become metadata, a section or
    // another directory class.
    return &VNKChannel::staticModelClass();
}

// MARK: Subscription templates

const VNKModelClass* VNKSubscriptionTemplateModel::classForMediaSubscriptionElement() {
    // The class is looked up by name on each call, so this code does not depend on its header and
    // finds it however late it was registered. Until then subscriptions are read as plain models.
    auto cls = VNKModelClassNamed("VNKMediaSubscriptionModel");
    return cls ? cls : &VNKModel::staticModelClass();
}

std::optional<const VNKModelClass*> VNKSubscriptionTemplateModel::classHookForElementName(const std::string& elementName) const {
    if (elementName == "MediaSubscription") return classForMediaSubscriptionElement();
    return VNKModel::classHookForElementName(elementName);
}

std::vector<VNKModelPtr> VNKSubscriptionTemplateModel::subscriptions() const {
    std::vector<VNKModelPtr> out;
    for (auto& child : *this) {
        // Matched by element name rather than by class, since the fallback above may have made
        // these children plain models. The order of the children is kept.
        if (child->elementName() == "MediaSubscription") out.push_back(child);
    }
    return out;
}

// MARK: Synced items

void VNKSyncPart::declareProperties(VNKModelPropertyList& list) {
    list.add("syncItemID", &VNKSyncPart::syncItemID);
    list.add("syncState", &VNKSyncPart::syncState);
    list.add("syncStateContext", &VNKSyncPart::syncStateContext);
}

std::vector<std::pair<std::string, std::string>> VNKSyncPart::propertyKeysForAttributeNames() const {
    // The table of VNKPart is extended, not replaced, so a synced part still reads all the renamed
    // attributes of an ordinary part. The new pair differs only in the case of its last letter.
    auto keys = VNKPart::propertyKeysForAttributeNames();
    keys.emplace_back("syncItemId", "syncItemID");
    return keys;
}

std::optional<ValueTransformerPtr> VNKSyncPart::valueTransformerHookForKey(const std::string& key) const {
    // Both states arrive as text and are stored as integers; the remaining keys go to VNKPart so
    // that its own conversions still apply.
    if (key == "syncState") return VNKValueTransformers::named(VNKStringToSyncStateTransformer);
    if (key == "syncStateContext") return VNKValueTransformers::named(VNKStringToSyncStateContextTransformer);
    return VNKPart::valueTransformerHookForKey(key);
}

std::optional<const VNKModelClass*> VNKSyncMedia::classHookForElementName(const std::string& elementName) const {
    // First half of the link that syncState() needs: parts under synced media must be synced
    // parts, or the cast there yields null.
    if (elementName == "Part") return &VNKSyncPart::staticModelClass();
    return VNKMedia::classHookForElementName(elementName);
}

std::optional<const VNKModelClass*> VNKSyncMetadata::classHookForElementName(const std::string& elementName) const {
    // Second half of the link: only synced media creates synced parts, so this element must not
    // fall through to the hook of VNKMetadata.
    if (elementName == "Media") return &VNKSyncMedia::staticModelClass();
    return VNKMetadata::classHookForElementName(elementName);
}

int64_t VNKSyncMetadata::syncState() const {
    // The cast gives null both when there is no part and when the first part is an ordinary one,
    // and both cases read as 0.
    auto part = std::dynamic_pointer_cast<VNKSyncPart>(firstPart());
    return part ? part->syncState : 0;
}

int64_t VNKSyncMetadata::syncStateContext() const {
    auto part = std::dynamic_pointer_cast<VNKSyncPart>(firstPart());
    return part ? part->syncStateContext : 0;
}

bool VNKGroupedSyncMetadata::propertyIsSerializable(const std::string& key) const {
    // The grouped items are held in a separate vector that is not a declared property, and its
    // name is refused here before the inherited rules are asked.
    return key != "childMetadatas" && VNKSyncMetadata::propertyIsSerializable(key);
}

int64_t VNKGroupedSyncMetadata::syncState() const {
    // Starting from 0 sets the floor of the result. Children with states 1 and 3 and a null entry
    // give 3. The call on each child is virtual, so a group inside a group contributes its own
    // maximum.
    int64_t state = 0;
    for (auto& child : childMetadatas) {
        if (child) state = std::max(state, child->syncState());
    }
    return state;
}
