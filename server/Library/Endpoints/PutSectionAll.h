#pragma once
// PUT /library/sections/{section}/all: one request edits every item of a section that its
// filter selects. Parameters named like edits ("title.value", "genre[0].tag.tag",
// "artist.title.value", ...) say what changes; all the others form the filter, as in a
// section listing.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/Library/Endpoints/LibraryEndpoint.h"

namespace vorn::server {

class Database;

// One parameter read as an edit.
struct MetadataFieldArgument {
    enum Kind { NotAnEdit = 0, SetValue = 1, SetLock = 2, ClearTags = 3, RemoveTags = 4, TagAtPosition = 5, ReparentTarget = 6 };
    int kind = NotAnEdit;
    int field = -1;
    std::string name;
    std::string scope;  // reparent targets: "artist" or "album"
    std::string fieldName;
    std::string bracket;
    std::string index;
    std::string subfield;
    std::string removalMark;
    std::string value;
};

// What a request says about the tag at one position of one tag type.
struct TagUpdate {
    int tagType = -1;
    int index = -1;
    std::optional<std::string> tag;
    std::optional<std::string> thumb;
    std::optional<std::string> art;
    std::optional<std::string> theme;
    std::optional<std::string> taggingText;
    int tagId = -1;
};

class PutSectionAll : public HttpLibraryEndpoint {
public:
    PutSectionAll() : HttpLibraryEndpoint("PUT", "/library/sections/{section}/all", 0) {}

    std::shared_ptr<HttpEndpoint> create() const override { return std::make_shared<PutSectionAll>(); }
    HttpReplyPtr handleRequest(HttpRequest& request, const Captures& captures) override;

    struct ReparentTargets {
        std::shared_ptr<MetadataItem> artist;
        std::shared_ptr<MetadataItem> album;
        std::shared_ptr<MetadataItem> createdArtist;
    };
    // The artist and album a reparenting names, each by title (made when missing) or by id.
    // Targets by id must be an artist or album of this section. Throws std::invalid_argument
    // for an id that is not a number.
    ReparentTargets resolveReparentTargets(Database& db, const std::vector<MetadataFieldArgument>& targets);
    // The first item of the type in this section with exactly this title (and parent when
    // parentId > 0).
    std::shared_ptr<MetadataItem> findByTitle(Database& db, int type, const std::string& title, int parentId);
};

// The album of the artist whose title reads as the wanted one, made when there is none.
std::shared_ptr<MetadataItem> matchOrCreateAlbum(Database& db, const MetadataItem& artist, const std::string& title);
// The form album titles are compared in: without ":" and "-", single spaces, lower case, a
// short bracketed tail dropped, then as a sort title.
std::string normalizeAlbumTitle(const std::string& title);

}  // namespace vorn::server
