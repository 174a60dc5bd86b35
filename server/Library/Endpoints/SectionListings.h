#pragma once
// What a client can open in the library before it reaches an item: the sections it may see, the
// browse entries of one section, and the filter and sort choices of the level it browses.
#include <memory>
#include <vector>

#include "server/http/HttpRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

class LibrarySection;

// Sections the request's access filter refuses are left out; title1 is set even when none is listed.
void addSectionList(MediaContainer& container, const HttpRequest& request, const std::vector<std::shared_ptr<LibrarySection>>& sections);
// The fixed sub-listings of movie, show, artist and photo sections; false, with the container
// untouched, for any other type.
bool addSectionDirectories(const LibrarySection& section, MediaContainer& container);
// The level browsed is the request's "type", the section's own type by default.
void addSectionFilters(MediaContainer& container, const LibrarySection& section, const HttpRequest& request);
void addSectionSorts(MediaContainer& container, const LibrarySection& section, HttpRequest& request);
void addExtrasSorts(MediaContainer& container, const HttpRequest& request);

}  // namespace vorn::server
