// The special sources of a queue: the mix that explains why it came out empty, and the cinema
// trailers played before a single movie.
#include <uriparser/Uri.h>

#include <optional>
#include <stdexcept>

#include "server/Library/CinemaTrailers.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/runtime/Translator.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

namespace {

constexpr const char* kMixServicePath = "/services/gracenote/similarPlaylist";

std::string uriRangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return std::string();
    return std::string(range.first, range.afterLast);
}

// The path of a library URI; none when the text is not one.
std::optional<std::string> libraryUriPath(const std::string& text) {
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) return std::nullopt;
    std::string scheme = uriRangeText(uri.scheme);
    std::string path;
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) path += "/" + uriRangeText(segment->text);
    uriFreeUriMembersA(&uri);
    if (!equalsIgnoreCase(scheme, "library")) return std::nullopt;
    return path;
}

// The track id text of a mix URI in the request's "uri"; none when the URI is no mix.
std::optional<std::string> mixTrackIdText(const HttpRequest& request) {
    auto uri = request.parameters.find("uri");
    const std::optional<std::string> path = libraryUriPath(uri == request.parameters.end() ? std::string() : uri->second);
    static const std::string kDirectory = "/directory/";
    if (!path || path->compare(0, kDirectory.size(), kDirectory) != 0) return std::nullopt;
    std::string decoded;
    urlDecode(path->substr(kDirectory.size()), decoded, false);
    if (decoded.rfind(kMixServicePath, 0) != 0) return std::nullopt;
    const std::size_t question = decoded.find('?');
    if (question == std::string::npos) return std::nullopt;
    std::map<std::string, std::string> parameters;
    parseUrlParameters(decoded.substr(question + 1), parameters);
    auto idText = parameters.find("id");
    if (idText == parameters.end()) return std::nullopt;
    return idText->second;
}

}  // namespace

bool PlayQueueRequestHandler::hasMalformedMixSource(const HttpRequest& request) {
    const std::optional<std::string> idText = mixTrackIdText(request);
    int id = 0;
    return idText && !tryParseInt32(*idText, id);
}

bool PlayQueueRequestHandler::checkMixSource(Database& db, const HttpRequest& request, std::string& message) {
    const std::optional<std::string> idText = mixTrackIdText(request);
    if (!idText) return true;
    int id = 0;
    if (!tryParseInt32(*idText, id)) throw std::invalid_argument("mix id is not an integer");
    std::shared_ptr<MetadataItem> item = MetadataItem::find(db, id);
    if (!item) return true;
    std::shared_ptr<LibrarySection> section = LibrarySection::find(db, item->library_section_id);
    if (!section) return true;
    message = section->scanned_at.tm_year != 0 ? "Sorry, there is no Vorn Mix available for this track."
                                               : "Vorn Mixes are not available until the library has finished its first scan.";
    message = translate(message, request.locale);
    return false;
}

std::shared_ptr<ManualPlayQueueGenerator> PlayQueueRequestHandler::createTrailerGenerator(Database& db, const HttpRequest& request,
                                                                                          int movieID, int& count) {
    std::shared_ptr<MetadataItem> movie = MetadataItem::findFull(db, movieID, request.accountId);
    if (!movie || movie->metadata_type != 1) return nullptr;
    std::shared_ptr<LibrarySection> section = LibrarySection::find(db, movie->library_section_id);
    if (!section || !section->user_fields.getBool(SectionSettings::kGroup, SectionSettings::kEnableCinemaTrailers, true)) return nullptr;
    std::vector<int> trailers = chooseCinemaTrailers(db, request, *movie, count);
    if (trailers.empty()) return nullptr;
    auto generator = std::make_shared<ManualPlayQueueGenerator>(12);
    generator->ids = trailers;
    count = static_cast<int>(trailers.size());
    return generator;
}

std::vector<int> PlayQueueRequestHandler::chooseCinemaTrailers(Database& db, const HttpRequest& request, const MetadataItem& movie,
                                                               int count) {
    if (count <= 0) return {};
    LibraryRequest libraryRequest{request.parameters, request.requestAccountID()};
    MediaContainer chosen;
    MetadataRelation::addCinemaTrailers(db, chosen, libraryRequest, movie, static_cast<unsigned>(count));
    std::vector<int> ids;
    for (const auto& child : chosen.children)
        if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) ids.push_back(item->id);
    return ids;
}

}  // namespace vorn::server
