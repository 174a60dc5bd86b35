#pragma once
// The answers that span the whole library rather than one section or item: the root listing,
// the items of every section, the library-wide recently added, on-deck and art lists, the films
// of one person, the change stamp, and the settings of library sections.
#include <memory>
#include <string>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

// Each fills the prepared container and answers null, or answers a reply of its own.
void addLibraryRoot(MediaContainer& container);
HttpReplyPtr listAllSections(HttpRequest& request, MediaContainer& container);
HttpReplyPtr listLibraryRecentlyAdded(HttpRequest& request, MediaContainer& container);
// "type" is a comma list of section types; anything else is refused (400).
HttpReplyPtr listLibraryOnDeck(HttpRequest& request, MediaContainer& container);
HttpReplyPtr listLibraryArts(HttpRequest& request, MediaContainer& container);
HttpReplyPtr listPersonMedia(HttpRequest& request, MediaContainer& container, const std::string& personId);
void addChangestamp(MediaContainer& container);

// The settings a section type offers (GET /sections/prefs?type=N), one section's settings, and
// the store of one section's settings, which keeps only the names the section's type defines.
HttpReplyPtr replySectionTypePreferences(HttpRequest& request, const std::shared_ptr<MediaContainer>& container);
HttpReplyPtr replySectionPreferences(HttpRequest& request, const std::shared_ptr<MediaContainer>& container, const std::string& sectionId);
HttpReplyPtr storeSectionPreferences(HttpRequest& request, const std::string& sectionId);

}  // namespace vorn::server
