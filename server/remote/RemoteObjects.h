#pragma once
// A media server's "MediaContainer" answer read into objects that keep every attribute as a
// text property, so that callers can ask for any attribute by name and write the objects back
// through the server's formatters.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class RemoteDocument;
class XmlNode;

class PropertyContainer {
public:
    void setProperty(const std::string& name, const std::string& value) { properties_[name] = value; }
    bool removeProperty(const std::string& name) { return properties_.erase(name) > 0; }
    // An empty value counts as absent.
    bool getProperty(const std::string& name, std::string& value) const;
    bool getEitherProperty(const std::string& first, const std::string& second, std::string& value) const;
    std::string getPropertyOr(const std::string& name, const std::string& fallback) const;
    // The whole text must be a decimal int; a value that is not logs an error. value is 0 on false.
    bool getIntProperty(const std::string& name, int& value) const;
    // True when the property is a non-zero number.
    bool getBoolProperty(const std::string& name) const;
    void mergeMissingProperties(const std::map<std::string, std::string>& other);

    // Ordered by name in byte order, which is also the order they are written in.
    const std::map<std::string, std::string>& properties() const { return properties_; }

protected:
    void setPropertiesFrom(const XmlNode& element);

private:
    std::map<std::string, std::string> properties_;
};

class VornObject : public MediaObject, public PropertyContainer {
public:
    std::string elementName() const override { return elementName_; }
    // The element with the properties as its attributes; the inherited attribute map is not written.
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;

    void addChild(const std::shared_ptr<VornObject>& child) { children_.push_back(child); }
    const std::vector<std::shared_ptr<VornObject>>& children() const { return children_; }

protected:
    void writeProperties(const std::shared_ptr<SerializationFormatter>& formatter);

    std::string elementName_;
    std::vector<std::shared_ptr<VornObject>> children_;
};

enum class VornItemType : int {
    Unknown = 1,
    Movie = 2,
    Episode = 3,
    Clip = 4,
    OtherVideo = 5,
    Track = 6,
    Photo = 7,
    Setting = 8,
    Release = 9,
    Package = 10,
    Timeline = 11,
    Directory = 12,
    Plugin = 13,
    Genre = 14,
    Show = 15,
    Season = 16,
    MovieDirectory = 17,
    Artist = 18,
    Album = 19,
    Podcast = 20,
    PhotoAlbum = 21,
    Playlist = 22,
    SettingsDirectory = 23,
    SearchDirectory = 24,
};

enum class VornStreamType : int { Video = 1, Audio = 2, Subtitle = 3 };

class VornStream : public VornObject {
public:
    explicit VornStream(const XmlNode& element);
    std::string elementName() const override { return "Stream"; }

    int getStreamType() const;
    bool isSelected() const { return getBoolProperty("selected"); }
    bool getIndex(int* index) const;
    std::string getCodec() const;
    // Empty for a stream inside the part's file; a stream in a file of its own is its codec.
    std::string getContainer() const;
};

using VornStreamPtr = std::shared_ptr<VornStream>;

struct SelectedStreams {
    VornStreamPtr video;
    VornStreamPtr audio;
    VornStreamPtr subtitle;
};

class VornPart : public VornObject {
public:
    explicit VornPart(const XmlNode& element);
    std::string elementName() const override { return "Part"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;

    // The selected stream of each type; video and audio fall back to the first of their type.
    SelectedStreams getSelectedStreams() const;
    VornStreamPtr getSelectedStream(int streamType) const;
    void appendSelectedStreams(std::vector<VornStreamPtr>& list) const;
    void getStreamsOfType(int streamType, std::vector<VornStreamPtr>& list) const;
    bool hasIndexedSubtitle() const;

    std::vector<VornStreamPtr> streams;
};

using VornPartPtr = std::shared_ptr<VornPart>;

class VornMedia : public VornObject {
public:
    explicit VornMedia(const XmlNode& element);
    std::string elementName() const override { return "Media"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;

    // Its real description must be asked for at its first part's key.
    bool isIndirect() const { return getBoolProperty("indirect"); }
    int indexOfPart(const VornPartPtr& part) const;

    std::vector<VornPartPtr> parts;
};

using VornMediaPtr = std::shared_ptr<VornMedia>;

class VornTag : public VornObject {
public:
    VornTag(std::string name, const XmlNode& element);
    std::string elementName() const override { return name; }

    std::string name;
};

// Read but not written by their item: the media decision writes them itself.
class VornLocation : public VornObject {
public:
    explicit VornLocation(const XmlNode& element);
};

class VornThumb : public VornObject {
public:
    explicit VornThumb(const XmlNode& element);
};

class VornPackage : public VornObject {
public:
    explicit VornPackage(const XmlNode& element);
    std::string elementName() const override { return "Package"; }
};

class VornContainer;

class VornItem : public VornObject {
public:
    VornItem(std::shared_ptr<RemoteDocument> document, VornItemType type, std::string containerUrl, const XmlNode& element);
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;

    VornItemType type() const { return type_; }
    const std::shared_ptr<RemoteDocument>& document() const { return document_; }
    const std::string& containerUrl() const { return containerUrl_; }

    // The URL to request for one of the item's keys, on the server the item lives on.
    std::string getAbsoluteUrl(const std::string& key, bool addToken) const;

    bool isMediaItem() const;
    bool isVideo() const;
    bool isTrack() const { return type_ == VornItemType::Track; }
    bool isPhoto() const { return type_ == VornItemType::Photo; }
    int getRatingKey() const;
    int indexOfMedia(const VornMediaPtr& media) const;
    // A readable title for log lines; container is the one the item was listed in (may be null).
    bool buildDisplayTitle(std::string& title, const std::shared_ptr<VornContainer>& container) const;

    std::vector<VornMediaPtr> media;
    std::vector<std::shared_ptr<VornLocation>> locations;
    std::vector<std::shared_ptr<VornThumb>> thumbs;
    std::vector<std::shared_ptr<VornPackage>> packages;

private:
    std::string trackTitleFromFile() const;

    std::shared_ptr<RemoteDocument> document_;
    VornItemType type_;
    std::string containerUrl_;
};

using VornItemPtr = std::shared_ptr<VornItem>;

class VornContainer : public VornObject {
public:
    VornContainer(std::shared_ptr<RemoteDocument> document, std::string url) : url(std::move(url)), document(std::move(document)) {}
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;

    // The resolved URL the container came from: the base of its items' relative keys.
    std::string url;
    std::shared_ptr<RemoteDocument> document;
    std::vector<VornItemPtr> items;
};

using VornContainerPtr = std::shared_ptr<VornContainer>;

// The kind of item an element of the container stands for; Unknown (logged) when its name is not one.
VornItemType getItemType(const VornContainer& container, const XmlNode& element);

// The library's metadata type for an item type; 1 for every type without one.
int metadataTypeForItemType(VornItemType type);
// 0 "4:1:1", 1 "4:2:0", 2 "4:2:2", 3 anything else.
int chromaSubsamplingCode(const std::string& text);

}  // namespace vorn::server
