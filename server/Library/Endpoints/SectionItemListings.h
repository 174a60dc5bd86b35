#pragma once
// The named sub-listings of one section: its items as the client filters, sorts and pages them,
// its leaves and albums, completions of a typed field, the values its items share, its art,
// one folder on disk, a title search, the "by" value directories and the activity lists.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/Library/ListingJoins.h"
#include "server/database/SqlFragment.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

class Database;
class LibrarySection;
struct LibraryRequest;
class QueryEmitterSQL;

// How a sub-listing's answer closes: directory lists default to secondary content, item lists
// do not.
enum class SubListingGroup { Directory, Item };

// Fills the container for the sub-listing and sets its title; a reply when the sub-listing
// answers with one of its own (a refusal), else null. Parameter changes made for the listing
// last for the rest of the request, as clients of the later steps expect.
HttpReplyPtr serveSectionSubListing(HttpRequest& request, MediaContainer& container, const LibrarySection& section,
                                    const std::string& subsection, SubListingGroup& group);

// The section's items of the request's "type" (the section's own by default), paged in the
// database when the request pages; sets the container's total.
void listSectionItems(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section, bool withParentData);

// What the listings read of the request.
LibraryRequest libraryRequestOf(const HttpRequest& request);
// The section's query for the request; a filter or sort the client named wrongly throws
// std::invalid_argument (answered 400), so that bad input never reads as a server fault.
std::shared_ptr<QueryEmitterSQL> sectionQueryFor(Database& db, const HttpRequest& request, const LibrarySection& section, int type);
// The type of the rows a listing of the request holds: the first of the request's "type" list,
// else the given one (the section's own).
int listingTypeOf(const HttpRequest& request, int fallback);
// The query's condition as a choice of the items a listing of type holds for the account, by a
// subquery with that listing's joins; empty when the query has none. For statements over the
// items' own rows (their values, tags, first letters), which join none of the tables a filter
// on watch state, media or relatives names.
SqlFragment chosenItems(const QueryEmitterSQL& query, int type, int accountID);
// The art lists join for their order only the relatives with their settings, the media and the
// section: an order on any other table is the client's mistake (std::invalid_argument).
void requireArtOrderJoined(const QueryEmitterSQL& query);
// Called from a handler of the error. The query builders name a client's mistake "Invalid ..."
// (or "Unknown unit: ..."); that becomes std::invalid_argument, anything else (a database
// failure) is rethrown as it is.
[[noreturn]] void rethrowAsBadRequest(const std::runtime_error& error);
// The section's query for a request a handler made of the client's parameters (type -1: the
// section's own); a filter or order the client wrote wrongly is a bad request.
std::shared_ptr<QueryEmitterSQL> clientQueryFor(Database& db, const LibrarySection& section, LibraryRequest& request, int type);

// The "by" lists (one Directory per distinct value) and the activity lists (recently added,
// viewed, on deck, newest, unwatched); false for a name that is neither.
bool addValueDirectories(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section,
                         const std::string& subsection);
bool addActivityList(Database& db, HttpRequest& request, MediaContainer& container, const LibrarySection& section,
                     const std::string& subsection);

}  // namespace vorn::server
