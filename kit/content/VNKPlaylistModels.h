#pragma once
// The models of a server's playlist answers (playlists, folders of playlists, the entries of one
// playlist) and of the account service's online playlists. The response serializer picks the
// two container classes by path and finds them by name.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"

#include <cstdint>
#include <optional>
#include <string>

// One playlist as the server lists it ("Playlist").
class VNKPlaylist : public VNKMetadata {
    VNK_MODEL(VNKPlaylist, VNKMetadata)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Playlist"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;

    // What the playlist holds (VNKContentType), read from "playlistType".
    int64_t contentType() const override { return playlistContentType; }
    virtual bool isSmart() const { return smart; }
    bool isFolder() const;
    // "playlist:///" and the percent-encoded guid; nothing without a guid.
    std::optional<std::string> URI() const;
    // The composite image path with "rows" and "cols" added to its query; nothing without one.
    std::optional<std::string> compositeWithRowsColumns(uint64_t rows, uint64_t columns) const;
    std::string description() const override;

    int64_t playlistContentType = 0;
    bool smart = false;
    OptString composite;
};

// A folder of playlists ("Directory" without "defaultDirection" in a playlist answer).
class VNKPlaylistFolder : public VNKPlaylist {
    VNK_MODEL(VNKPlaylistFolder, VNKPlaylist)
    std::string defaultElementName() const override { return "Directory"; }
    bool initWithXMLElement(const platform::foundation::XMLElement& element) override;
    int64_t contentType() const override { return 0; }
    bool isSmart() const override { return false; }
    std::string description() const override;
};

// One entry of a playlist; the same library item may be listed under several entry identifiers.
class VNKPlaylistMetadata : public VNKMetadata {
    VNK_MODEL(VNKPlaylistMetadata, VNKMetadata)
    static void declareProperties(VNKModelPropertyList& list);
    int64_t playlistItemID = 0;
};

// Every answer under "/playlists".
class VNKPlaylistContentContainer : public VNKContainer {
    VNK_MODEL(VNKPlaylistContentContainer, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;

    int64_t contentType = 0;
    bool smart = false;
    OptString title;
    OptString ratingKey;
};

// One item of an online playlist; `iden` is its identifier inside the playlist (0: unknown).
class VNKOnlinePlaylistMetadata : public VNKMetadata {
    VNK_MODEL(VNKOnlinePlaylistMetadata, VNKMetadata)
    static void declareProperties(VNKModelPropertyList& list);
    int64_t iden = 0;
};

// Every answer under "/api/playlists": all children are online playlist items.
class VNKOnlinePlaylistContentContainer : public VNKContainer {
    VNK_MODEL(VNKOnlinePlaylistContentContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};
