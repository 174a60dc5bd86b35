/*
 * Serves composite pictures drawn from the children of one item or from a whole section. Both
 * entry points parse their numbers and end in renderFor, which turns the choice of children into a
 * query, hands its WHERE and ORDER BY to MetadataItem::renderComposite and replies with the
 * resulting file. Numbers that do not parse leave as std::invalid_argument for the caller to
 * handle.
 */
#include "server/Library/Endpoints/ItemComposites.h"

#include <memory>
#include <stdexcept>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/Endpoints/SectionItemListings.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/MimeTypes.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

int compositeNumber(const std::string& text) {
    int value = 0;
    if (!tryParseInt32(text, value)) throw std::invalid_argument("'" + text + "' is not an integer");
    return value;
}

// parentId -1: the whole section.
HttpReplyPtr renderFor(Database& db, HttpRequest& request, const LibrarySection& section, int parentId, int timestamp) {
    // The children are chosen by a request of their own, so the client's filters cannot narrow
    // them and nothing written here stays on the client's request.
    LibraryRequest choice;
    choice.accountID = request.requestAccountID();
    choice.parameters["sort"] = request.getStringParameter("sort", "random");
    // For item 42 this adds parent=42.
    if (parentId != -1) choice.parameters["parent"] = std::to_string(parentId);
    const auto emitter = clientQueryFor(db, section, choice, -1);
    if (!emitter) return HttpReply::create(404);

    LibraryRequest shape;
    shape.accountID = choice.accountID;
    // The renderer does see the client's parameters, but the children are already fixed by the
    // emitter's clauses.
    shape.parameters = request.parameters;
    const std::string path = MetadataItem::renderComposite(db, shape, emitter->getWhere(), timestamp, emitter->getOrderBy());
    // Rendering reports no failure of its own here; a path without a file is how it shows.
    if (!fileExists(path)) return HttpReply::create(404);
    // The picture is drawn as PNG or else JPEG, whatever else the client names.
    const std::string format = request.getStringParameter("format", "jpg") == "png" ? "png" : "jpg";
    // The format picks the content type: "png" gives PNG, while "webp" or nothing gives JPEG.
    return HttpReply::createFileReply(path, -1, -1, getMimeTypeForExtension(format));
}

}  // namespace

HttpReplyPtr replyItemComposite(LibraryRequestHandler& handler, HttpRequest& request, const std::vector<std::string>& components) {
    // The caller must pass at least two components; the timestamp at index 3 needs four, checked
    // next.
    const int id = compositeNumber(components[1]);
    if (components.size() < 4) return HttpReply::create(400);
    // Held until return, so it covers the lookup and the drawing; when it cannot be had, the reply
    // is 503 before a database is opened.
    LibraryRequestHandler::ItemLock lock(handler, id);
    if (!lock.held()) return HttpReply::create(503);
    Database db;
    std::shared_ptr<MetadataItem> item = MetadataItem::findWithMedia(db, id, request.requestAccountID());
    // Only type 14 has a composite here, and a disallowed item replies like a missing one.
    if (!item || !allowsSection(request, item->library_section_id) || item->metadata_type != 14) return HttpReply::create(404);
    std::shared_ptr<LibrarySection> section = LibrarySection::find(db, item->library_section_id);
    if (!section) return HttpReply::create(404);
    return renderFor(db, request, *section, id, compositeNumber(components[3]));
}

HttpReplyPtr replySectionComposite(HttpRequest& request, const LibrarySection& section, const std::string& timestamp) {
    // Parsed first, so a bad timestamp throws before a database is opened.
    const int version = compositeNumber(timestamp);
    Database db;
    return renderFor(db, request, section, -1, version);
}

}  // namespace vorn::server
