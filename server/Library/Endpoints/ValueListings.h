#pragma once
// The items of a section that share one value of a field: a year, a decade, a content rating,
// a resolution, a star rating, a tag or the first letter of the sort title. Each listing also
// honours the request's own filter parameters and its account's restriction; every value
// taken from the request reaches SQL as a bound value or as a number.
#include <memory>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

class Database;
class LibrarySection;
class MediaPart;
class MetadataItem;
class Tag;

// The kind of item a year or decade listing of the section holds.
int yearListingType(const LibrarySection& section);
void addItemsByYear(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int year);
// decade: its first year.
void addItemsByDecade(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int decade);
// rating: percent-encoded; "None" also lists the items without a rating.
void addItemsByContentRating(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                             const std::string& rating);
// label: "sd", "480", "576", "720", "1080", "2k", "4k" or "8k"; anything else lists every film of known width.
void addItemsByResolution(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                          const std::string& label);
// stars below 1 list the unrated items; otherwise the two-point band of the even number at or below stars.
void addItemsByRating(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int stars,
                      bool userRating);
void addItemsByTag(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section, int tagId);
void addItemsByFirstCharacter(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                              const std::string& character);

// The section's tags of the type most used on the items the account has not watched and may see,
// counted over those items, most used first: the section's top tags and the hubs' tag rows.
void findPopularUnwatchedTags(Database& db, const LibrarySection& section, int tagType, int accountID, int limit,
                              std::vector<std::shared_ptr<Tag>>& out);

// The listing of /library/sections/{id}/{field}/{value}; an unknown field leaves the container
// as it is. Throws std::invalid_argument for a value that must be a number and is not.
void listSectionValue(Database& db, MediaContainer& container, HttpRequest& request, const LibrarySection& section,
                      const std::string& field, const std::string& value);

// The item that owns the part; none for a missing part, media item or item.
std::shared_ptr<MetadataItem> findItemOfPart(Database& db, const std::shared_ptr<MediaPart>& part);

// Whether a film's or episode's folders changed after its last refresh; never while the
// request asks to skip the refresh, and never for a folder time in the future.
bool needsLocalMediaRefresh(const HttpRequest& request, const MetadataItem& item);

}  // namespace vorn::server
