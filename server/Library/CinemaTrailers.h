#pragma once
// Trailers of other films played before a film, as a cinema would, then an optional pre-roll
// video. The server preferences CinemaTrailers* choose the sources and the pre-roll.
#include <memory>
#include <set>
#include <string>

namespace vorn::server {

class Database;
class MediaContainer;
class MetadataItem;
struct LibraryRequest;

namespace MetadataRelation {
// Appends up to count trailers of other films of the film's section (allowed ratings, sharing
// a genre when enough do, unwatched by the account when so configured), each trailer at most
// once, then the pre-roll item when one is set. The request is only read.
void addCinemaTrailers(Database& db, MediaContainer& container, const LibraryRequest& request, const MetadataItem& film, unsigned count);
// The ratings whose trailers may precede a film of this rating.
std::set<std::string> allowedContentRatings(const std::string& rating);
// The item a pre-roll link names: the number after its last "metadata%2F" or, failing that,
// after its last "/"; -1 when there is none.
int prerollItemId(const std::string& link);
}  // namespace MetadataRelation

}  // namespace vorn::server
