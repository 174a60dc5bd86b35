/*
 * Translates library codes, id lists, conditions and guids into the words, SQL pieces and image
 * paths that models need. The functions work from their arguments and share no changing state, so
 * they can be called in any order. The two type lookups report a miss in the log and return a
 * fallback value instead of failing.
 */
#include "server/Library/ModelHelpers.h"

#include <cstring>
#include <locale>

#include "server/base/Text.h"
#include "server/runtime/Log.h"

namespace vorn::server {

// Codes 13 and 14 share the word "photo", so the word does not always lead back to its code:
// metadataTypeFromName("photo") gives 13.
std::string metadataTypeName(int code) {
    switch (code) {
        case 1: return "movie";
        case 2: return "show";
        case 3: return "season";
        case 4: return "episode";
        case 5: return "trailer";
        case 8: return "artist";
        case 9: return "album";
        case 10: return "track";
        case 12: return "clip";
        case 13: return "photo";
        case 14: return "photo";
        case 15: return "playlist";
        case 16: return "directory";
        case 17: return "common";
        default: break;
    }
    logMessage(LOG_LEVEL_DEBUG, "Asked for unknown type: %d", code);
    return "unknown";
}

int metadataTypeFromName(const std::string& word) {
    static const struct {
        const char* word;
        int code;
    } kWords[] = {{"Movie", 1}, {"Episode", 4}, {"Track", 10},      {"Photo", 13}, {"Season", 3},
                  {"Show", 2},  {"Album", 9},   {"PhotoAlbum", 14}, {"Artist", 8}, {"Clip", 12}};
    auto upper = [](char c) { return upperAscii(c); };
    for (const auto& entry : kWords) {
        const std::size_t length = std::strlen(entry.word);
        // Equal lengths keep word[i] in range and stop "Photo" from matching "PhotoAlbum".
        if (length != word.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) same = upper(word[i]) == upper(entry.word[i]);
        if (same) return entry.code;
    }
    logMessage(LOG_LEVEL_ERROR, "Unknown metadata type: %s", word.c_str());
    return -1;
}

// With one side empty the other comes back unchanged. No parentheses are added, so a condition
// with an "or" at its top level must bring its own.
std::string joinWithAnd(const std::string& a, const std::string& b) {
    if (!a.empty() && !b.empty()) return a + " and " + b;
    return a + b;
}

std::string andClause(const std::string& condition) { return condition.empty() ? std::string() : " and " + condition + " "; }

std::string getValueOrEmpty(const std::map<std::string, std::string>& values, const std::string& name) {
    return findValueOrEmpty(values, name);
}

std::string joinIds(const std::vector<int>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
    return out;
}

std::string streamTypeName(int streamType) {
    switch (streamType) {
        case 1: return "video";
        case 2: return "audio";
        case 3: return "subtitle";
        default: return "";
    }
}

// An empty guid counts as local. Searching backwards from position 0 can match at the start alone,
// which makes this a prefix test.
bool isLocalGuid(const std::string& guid) { return guid.empty() || guid.rfind("local://", 0) == 0; }

bool isNoneAgentGuid(const std::string& guid) { return guid.rfind("com.vornapp.agents.none://", 0) == 0; }

// The stored address is tested for emptiness but is not part of the result: id 5, kind "thumb",
// prefix "/m/" and a time of 1700000000 give "/m/5/thumb/1700000000".
std::string timestampedImageUrl(int id, const std::string& kind, const std::string& storedUrl, const std::tm& first, const std::tm& second,
                                const std::string& prefix) {
    if (storedUrl.empty()) return "";
    // mktime normalises the fields it is given, so it works on a copy; the first time is used when
    // the second cannot be converted.
    std::tm copy = second;
    time_t t = mktime(&copy);
    if (t == -1) {
        copy = first;
        t = mktime(&copy);
    }
    return prefix + std::to_string(id) + "/" + kind + "/" + std::to_string(static_cast<long long>(t));
}

}  // namespace vorn::server
