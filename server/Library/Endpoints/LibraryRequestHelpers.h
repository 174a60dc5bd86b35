#pragma once
// What the library, hubs, search and play-queue handlers share about a request and the
// container of its answer: route values read as numbers, id lists, the common container
// attributes, the owner of a playlist, and a guard that puts a request's parameters back.
#include <map>
#include <string>
#include <vector>

#include "server/http/HttpRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

class Database;

// The value as a whole 32-bit integer; throws std::invalid_argument when it is not one (the
// handlers answer 400). A missing key reads as the empty text and is added to the map empty.
int getIntFromMap(std::map<std::string, std::string>& map, const std::string& key);
// The default when the key is absent, else as getIntFromMap.
int getIntFromMapOr(std::map<std::string, std::string>& map, const std::string& key, int defaultValue);
// Comma-separated integers, runs of commas read as one; false at the first piece that is not
// an integer (an empty text or a trailing comma included), with the ids before it appended.
bool parseIdList(const std::string& text, std::vector<int>& ids);

// allowSync "1", and the section's id, uuid and title unless the id is -1.
void setLibrarySectionAttributes(Serializable& element, int sectionId, const std::string& uuid, const std::string& title);
// art, title1, title2 and content always; viewGroup only when not empty.
void setContainerTitles(Serializable& container, const std::string& art, const std::string& title1, const std::string& title2,
                        const std::string& content, const std::string& viewGroup);
void setAllowSyncOff(Serializable& container);
// Where clients find the media flag images, and their version.
void setMediaTagAttributes(Serializable& container);

// The owning account of an item (a playlist); -1 when it has none.
int findItemOwnerAccount(Database& db, int itemId);

// Keeps a copy of the request's parameters and puts it back when the scope ends, on every way
// out, so that code that runs a query on a client's behalf by writing parameters cannot leak
// them into the rest of the request.
class RequestParametersGuard {
public:
    explicit RequestParametersGuard(HttpRequest& request) : request_(request), saved_(request.parameters) {}
    ~RequestParametersGuard() { request_.parameters = std::move(saved_); }
    RequestParametersGuard(const RequestParametersGuard&) = delete;
    RequestParametersGuard& operator=(const RequestParametersGuard&) = delete;

private:
    HttpRequest& request_;
    std::map<std::string, std::string> saved_;
};

}  // namespace vorn::server
