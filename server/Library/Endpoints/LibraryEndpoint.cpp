#include "server/Library/Endpoints/LibraryEndpoint.h"

#include <mutex>
#include <stdexcept>

#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/PutSectionAll.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// The capture as a number; false when it is not one, so that a malformed path is the client's
// fault (400) rather than the server's.
bool captureNumber(const HttpEndpoint::Captures& captures, const std::string& name, int& out) {
    std::map<std::string, std::string> copy{{name, captures.at(name)}};
    try {
        out = getIntFromMap(copy, name);
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    logMessage(LOG_LEVEL_WARN, "Malformed %s ID '%s' passed.", name.c_str(), captures.at(name).c_str());
    return false;
}

}  // namespace

HttpReplyPtr HttpLibraryEndpoint::validate(HttpRequest&, const Captures& captures) {
    const bool wantsSection = captures.count("section") > 0;
    const bool wantsItem = captures.count("item") > 0;
    if (!wantsSection && !wantsItem) return nullptr;
    int sectionId = -1;
    int itemId = -1;
    if (wantsSection && !captureNumber(captures, "section", sectionId)) return HttpReply::create(400);
    if (wantsItem && !captureNumber(captures, "item", itemId)) return HttpReply::create(400);
    Database db;
    if (wantsSection) {
        section = LibrarySection::find(db, sectionId);
        if (!section) {
            logMessage(LOG_LEVEL_WARN, "Invalid library section ID %d passed.", sectionId);
            return HttpReply::create(404);
        }
    }
    if (wantsItem) {
        item = MetadataItem::find(db, itemId);
        if (!item) {
            logMessage(LOG_LEVEL_WARN, "Invalid item ID %d passed.", itemId);
            return HttpReply::create(404);
        }
    }
    return nullptr;
}

void registerLibraryEndpoints() {
    static std::once_flag once;
    std::call_once(once, [] { addEndpointPrototype(std::make_shared<PutSectionAll>()); });
}

}  // namespace vorn::server
