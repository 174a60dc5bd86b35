#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "server/Library/CompositeImage.h"
#include "server/Library/LibraryRandom.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"
#include "server/base/Digest.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

// Bounds of the request's image parameters: a request cannot make the server draw or allocate
// more than a 2048 x 2048 canvas of at most 100 cells.
constexpr int kMaxCompositeCells = 10;
constexpr int kMaxCompositeSide = 2048;
constexpr int kMaxCompositeBorder = 64;

int compositeInt(const std::map<std::string, std::string>& parameters, const char* name, int fallback, int low, int high) {
    auto it = parameters.find(name);
    if (it == parameters.end()) return fallback;
    int value = 0;
    const std::string& text = it->second;
    auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || next != text.data() + text.size()) return fallback;
    return std::clamp(value, low, high);
}

std::string compositeText(const std::map<std::string, std::string>& parameters, const char* name, const std::string& fallback) {
    auto it = parameters.find(name);
    return it == parameters.end() ? fallback : it->second;
}

bool compositeBool(const std::map<std::string, std::string>& parameters, const char* name, bool fallback) {
    auto it = parameters.find(name);
    if (it == parameters.end()) return fallback;
    return it->second == "1" || it->second == "true";
}

// Whether the filter admits items of the type: it names no type at all, or names this one
// (as text of our own, or as a bound value after "metadata_items.metadata_type=?").
bool filterAdmitsType(const SqlFragment& where, int type) {
    const std::string& text = where.text();
    if (text.find("metadata_items.metadata_type") == std::string::npos) return true;
    if (text.find("metadata_items.metadata_type=" + std::to_string(type) + ")") != std::string::npos) return true;
    static const std::string bound = "metadata_items.metadata_type=?";
    for (auto at = text.find(bound); at != std::string::npos; at = text.find(bound, at + 1)) {
        const auto index = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at + bound.size() - 1), '?'));
        if (index >= where.values().size()) continue;
        const auto* value = std::get_if<int64_t>(&where.values()[index]);
        if (value && *value == type) return true;
    }
    return false;
}

SqlFragment withCondition(const SqlFragment& where, const std::string& condition) {
    return where.empty() ? SqlFragment(condition) : where + " and " + condition;
}

}  // namespace

std::string MetadataItem::computeMediaFilePath(Database& db, const std::string& reference) const {
    // Stored references come from synced rows and client edits: only files inside the library's
    // own folders may be drawn or served.
    return libraryMediaFilePath(db, reference);
}

std::string MetadataItem::getMediaFilePath(Database& db, const std::string& reference) const {
    const std::string path = computeMediaFilePath(db, reference);
    if (!path.empty() && !fileExists(path)) return std::string();
    return path;
}

void MetadataItem::pickCompositeItems(Database& db, int accountID, std::vector<int>& out, int count, const SqlFragment& where,
                                      const std::string& order, int type, const std::string& media) {
    if (count < 1) return;
    const std::string limit = " limit " + std::to_string(2 * count);
    // The column name comes from a fixed pair, never from the request's text.
    const std::string column = media == "thumb" ? "user_thumb_url" : "user_art_url";
    // The order is the client's choice of any listing order: it may name the account's watch
    // state or the media as well as the filter does.
    const std::string text = where.text() + " " + order;
    SqlFragment joins;
    if (text.find("play_queue_generators.") != std::string::npos)
        joins += " join play_queue_generators on play_queue_generators.metadata_item_id=metadata_items.id ";
    if (text.find("metadata_item_settings.") != std::string::npos) {
        joins +=
            " left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=";
        joins.bind(static_cast<int64_t>(accountID));
        joins += " ";
    }
    if (text.find("synced_metadata_items.") != std::string::npos)
        joins += " join synced_metadata_items on synced_metadata_items.metadata_item_id=metadata_items.id ";
    // A rule on a file or a stream reaches it through the item's versions and their parts.
    const bool streams = text.find("media_streams.") != std::string::npos;
    const bool parts = streams || text.find("media_parts.") != std::string::npos;
    if (parts || text.find("media_items.") != std::string::npos)
        joins += " left join media_items on media_items.metadata_item_id=metadata_items.id ";
    if (parts) joins += " left join media_parts on media_parts.media_item_id=media_items.id ";
    if (streams) joins += " left join media_streams on media_streams.media_part_id=media_parts.id ";
    // A smart playlist's rule may read the album, season, show or artist of its items, or their
    // watch state, their section's agent, their owners or their relations, as its listing does:
    // every pick joins them.
    for (const std::string relative : {"parents", "grandparents"})
        if (namesTable(text, relative + "_settings")) joins += settingsJoin(relative + "_settings", relative, accountID) + " ";
    if (namesTable(text, "library_sections")) joins += " join library_sections on library_sections.id=metadata_items.library_section_id ";
    if (namesTable(text, "metadata_item_accounts"))
        joins += " join metadata_item_accounts on metadata_item_accounts.metadata_item_id=metadata_items.id ";
    if (namesTable(text, "metadata_relations"))
        joins += " join metadata_relations on metadata_relations.related_metadata_item_id=metadata_items.id ";
    static const std::string ancestors =
        "from metadata_items   left join metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as "
        "grandparents on grandparents.id=parents.parent_id ";

    std::vector<int> picked;
    auto pick = [&](const std::string& head, const std::string& condition) {
        SqlFragment statement(head);
        statement += joins;
        statement += " where ";
        statement += withCondition(where, condition);
        statement += order + limit;
        modelrows::fetchIntColumn(db, statement, picked);
    };
    if (filterAdmitsType(where, 1))
        pick("select distinct metadata_items.id " + ancestors,
             "metadata_items.metadata_type = 1 and length(metadata_items." + column + ") > 0");
    if (filterAdmitsType(where, 4))
        pick("select distinct grandparents.id " + ancestors,
             "metadata_items.metadata_type = 4 and length(grandparents." + column + ") > 0");
    if (filterAdmitsType(where, 10)) {
        const std::string alias = (type == 8 || media == "art") ? "grandparents" : "parents";
        pick("select distinct " + alias + ".id " + ancestors,
             "metadata_items.metadata_type = 10 and length(" + alias + "." + column + ") > 0");
    }
    if (filterAdmitsType(where, 13))
        pick("select distinct metadata_items.id " + ancestors,
             "metadata_items.metadata_type = 13 and length(metadata_items." + column + ") > 0");
    libraryShuffle(picked);
    if (static_cast<int>(picked.size()) > count) picked.resize(static_cast<std::size_t>(count));
    out.insert(out.end(), picked.begin(), picked.end());
}

std::string MetadataItem::renderComposite(Database& db, const LibraryRequest& request, const SqlFragment& where, int version,
                                          const std::string& order) {
    const auto& parameters = request.parameters;
    CompositeLayout layout;
    layout.rows = compositeInt(parameters, "rows", 2, 1, kMaxCompositeCells);
    layout.cols = compositeInt(parameters, "cols", 2, 1, kMaxCompositeCells);
    layout.width = compositeInt(parameters, "width", 512, 1, kMaxCompositeSide);
    layout.height = compositeInt(parameters, "height", 512, 1, kMaxCompositeSide);
    layout.border = compositeInt(parameters, "border", 0, 0, kMaxCompositeBorder);
    const int type = compositeInt(parameters, "type", -1, -1, 1000);
    // Formats, crops and media from fixed lists: the format also names the cache file.
    const std::string format = compositeText(parameters, "format", "jpg") == "png" ? "png" : "jpg";
    const std::string crop = compositeText(parameters, "crop", "center");
    layout.crop = (crop == "top" || crop == "fit") ? crop : "center";
    const std::string media = compositeText(parameters, "media", "thumb") == "thumb" ? "thumb" : "art";
    layout.repeat = compositeBool(parameters, "repeat", true);
    if (parameters.count("background")) {
        const std::string& text = parameters.at("background");
        uint32_t colour = 0;
        auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), colour, 16);
        layout.background = (error == std::errc() && next == text.data() + text.size()) ? colour : 0;
    }

    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "composite-%d-%d-%d-%d-%d-%x-", layout.rows, layout.cols, layout.width, layout.height,
                  layout.border, layout.background);
    // The where text's bound values are part of the key: two filters that differ only in their
    // values must not share a file.
    const std::string key = numbers + order + "-" + where.key() + "-" + layout.crop + "-" + std::to_string(request.accountID) + "-" +
                            std::to_string(version) + "-" + std::to_string(type) + "-" + media + "-" + (layout.repeat ? "1" : "0");
    const std::string name = CryptoHash(CryptoHash::SHA1, key).getText() + "." + format;
    const std::string dir = (std::filesystem::path(getCacheDirectory()) / "PhotoTranscoder" / name.substr(0, 2)).string();
    createDirectory(dir);
    const std::string path = (std::filesystem::path(dir) / name).string();
    if (fileExists(path)) return path;

    std::vector<int> ids;
    pickCompositeItems(db, request.accountID, ids, layout.rows * layout.cols, where, order, type, media);
    std::vector<std::string> files;
    for (int id : ids) {
        auto item = findFull(db, id, request.accountID);
        if (!item) continue;
        const std::string file = item->getMediaFilePath(db, media == "thumb" ? item->user_thumb_url : item->user_art_url);
        if (!file.empty()) files.push_back(file);
    }
    renderCompositeImage(files, path, format, layout);
    return path;
}

}  // namespace vorn::server
