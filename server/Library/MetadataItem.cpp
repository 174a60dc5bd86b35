// The item record: field table, column data types, user fields and locked fields.
#include "server/Library/MetadataItem.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/regex.hpp>

#include "server/Library/LibraryHelpers.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/base/Dates.h"
#include "server/base/Digest.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/AccentFolding.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

const std::vector<std::pair<MetadataField, const char*>> kFields = {{91, "id"},
                                                                    {32, "guid"},
                                                                    {90, "type"},
                                                                    {1, "title"},
                                                                    {2, "titleSort"},
                                                                    {3, "originalTitle"},
                                                                    {4, "studio"},
                                                                    {5, "rating"},
                                                                    {31, "ratingCount"},
                                                                    {6, "tagline"},
                                                                    {7, "summary"},
                                                                    {8, "contentRating"},
                                                                    {9, "thumb"},
                                                                    {10, "art"},
                                                                    {11, "banner"},
                                                                    {12, "theme"},
                                                                    {13, "originallyAvailableAt"},
                                                                    {14, "year"},
                                                                    {30, "audienceRating"},
                                                                    {21, "duration"},
                                                                    {25, "index"},
                                                                    {27, "absoluteIndex"},
                                                                    {26, "parent"},
                                                                    {15, "genre"},
                                                                    {16, "collection"},
                                                                    {17, "director"},
                                                                    {18, "writer"},
                                                                    {23, "producer"},
                                                                    {24, "country"},
                                                                    {19, "actor"},
                                                                    {20, "tag"},
                                                                    {29, "label"},
                                                                    {202, "aperture"},
                                                                    {203, "exposure"},
                                                                    {204, "iso"},
                                                                    {205, "lens"},
                                                                    {200, "make"},
                                                                    {201, "model"},
                                                                    {206, "device"},
                                                                    {300, "mood"},
                                                                    {305, "similar"},
                                                                    {100, "addedAt"},
                                                                    {101, "createdAt"},
                                                                    {102, "updatedAt"},
                                                                    {1000, "viewCount"},
                                                                    {1007, "viewOffset"},
                                                                    {1001, "lastViewedAt"},
                                                                    {1008, "skipCount"},
                                                                    {1009, "lastSkippedAt"},
                                                                    {1002, "userRating"},
                                                                    {1003, "unviewedLeafCount"},
                                                                    {1006, "viewedLeafCount"},
                                                                    {1004, "unwatched"},
                                                                    {1005, "unwatchedLeaves"},
                                                                    {1010, "viewUpdatedAt"},
                                                                    {1050, "ummatched"},
                                                                    {1051, "mediaCount"},
                                                                    {1052, "duplicate"},
                                                                    {1053, "random"},
                                                                    {1055, "decade"},
                                                                    {1054, "parentIndex"},
                                                                    {1100, "mediaWidth"},
                                                                    {1101, "mediaHeight"},
                                                                    {1102, "mediaSize"},
                                                                    {1107, "mediaBitrate"},
                                                                    {1103, "mediaContainer"},
                                                                    {1104, "mediaVideoCodec"},
                                                                    {1105, "mediaAudioCodec"},
                                                                    {1106, "mediaAudioChannels"},
                                                                    {1108, "resolution"},
                                                                    {1150, "file"},
                                                                    {1200, "subtitleLanguage"},
                                                                    {1201, "audioLanguage"},
                                                                    {1120, "taggingCreatedAt"},
                                                                    {1130, "tagType"},
                                                                    {1300, "agent"},
                                                                    {1400, "account"},
                                                                    {1500, "extraType"}};

std::mutex g_fieldTableMutex;
std::map<MetadataField, std::string> g_nameByField;
std::map<std::string, MetadataField> g_fieldByName;

std::mutex g_dataTypeMutex;
std::map<MetadataField, FieldDataType> g_dataTypes;

// A decimal field's text as std::stod reads it, but with a decimal point under every locale.
double decimalFieldValue(const std::string& value) {
    char* end = nullptr;
    const double number = parseDoubleC(value.c_str(), &end);
    if (end == value.c_str()) throw std::invalid_argument("not a number: " + value);
    return number;
}

}  // namespace

void MetadataItem::ensureFieldTable() {
    std::lock_guard<std::mutex> lock(g_fieldTableMutex);
    if (!g_nameByField.empty()) return;
    for (const auto& [number, name] : kFields) {
        g_nameByField[number] = name;
        g_fieldByName[name] = number;
    }
}

std::string MetadataItem::nameForField(MetadataField field) {
    ensureFieldTable();
    auto it = g_nameByField.find(field);
    return it == g_nameByField.end() ? std::string() : it->second;
}

MetadataField MetadataItem::fieldIndexForName(const std::string& name) {
    ensureFieldTable();
    auto it = g_fieldByName.find(name);
    return it == g_fieldByName.end() ? -1 : it->second;
}

std::string MetadataItem::columnForField(MetadataField field) {
    switch (field) {
        case 9: return "user_thumb_url";
        case 10: return "user_art_url";
        case 11: return "user_banner_url";
        case 12: return "user_music_url";
        case 15: return "tags_genre";
        case 16: return "tags_collection";
        case 17: return "tags_director";
        case 18: return "tags_writer";
        case 19: return "tags_star";
        case 24: return "tags_country";
        case 1002: return "rating";
        default: break;
    }
    const std::string name = nameForField(field);
    if (name.empty()) return "";
    static const boost::regex camel("([[:lower:]])([[:upper:]])");
    std::string column = lowerCase(boost::regex_replace(name, camel, "$1_$2"));
    return column == "index" ? "`index`" : column;
}

void MetadataItem::loadFieldDataTypes(Database& db) {
    std::lock_guard<std::mutex> lock(g_dataTypeMutex);
    if (!g_dataTypes.empty()) return;
    std::map<std::string, std::string> declared;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "pragma table_info(metadata_items)";
        for (const soci::row& r : rows) {
            modelrows::ColumnIndex index;
            index.build(r);
            modelrows::RowView view(r, index);
            declared[view.getText("name")] = view.getText("type");
        }
    }
    ensureFieldTable();
    for (const auto& [number, name] : g_nameByField) {
        std::string column = columnForField(number);
        if (column.empty()) continue;
        if (column == "`index`") column = "index";
        auto it = declared.find(column);
        const std::string type = it == declared.end() ? "" : it->second;
        const std::string lower = lowerCase(type);
        FieldDataType dataType = FieldDataTypeUnknown;
        if (lower.compare(0, 7, "varchar") == 0 && lower.size() >= 7)
            dataType = FieldDataTypeString;
        else if (lower == "text")
            dataType = FieldDataTypeString;
        else if (lower.size() >= 7 && lower.compare(0, 7, "integer") == 0)
            dataType = FieldDataTypeInteger;
        else if (lower == "float")
            dataType = FieldDataTypeFloat;
        else if (lower == "datetime")
            dataType = FieldDataTypeDateTime;
        else if (!type.empty())
            logMessage(LOG_LEVEL_WARN, "Unknown database type %s", type.c_str());
        g_dataTypes[number] = dataType;
    }
}

FieldDataType MetadataItem::dataTypeForField(MetadataField field) {
    std::lock_guard<std::mutex> lock(g_dataTypeMutex);
    auto it = g_dataTypes.find(field);
    return it == g_dataTypes.end() ? FieldDataTypeUnknown : it->second;
}

bool MetadataItem::validateFieldValue(MetadataField field, std::string& value) {
    if (value.empty()) return true;
    switch (dataTypeForField(field)) {
        case FieldDataTypeUnknown:
            logMessage(LOG_LEVEL_ERROR, "Unknown data type for MetadataField: %s", nameForField(field).c_str());
            return false;
        case FieldDataTypeDateTime: {
            const std::tm parsed = parseDateTime(value, true);
            // The parse takes any day up to 31 in every month; stored so, the day would read
            // back as one of the next month.
            const std::chrono::year_month_day day{std::chrono::year{parsed.tm_year + 1900},
                                                  std::chrono::month{static_cast<unsigned>(parsed.tm_mon + 1)},
                                                  std::chrono::day{static_cast<unsigned>(parsed.tm_mday)}};
            if (parsed.tm_year == 0 || !day.ok()) {
                logMessage(LOG_LEVEL_ERROR, "Invalid date specified for %s: %s", nameForField(field).c_str(),
                           loggableRequestText(value).c_str());
                return false;
            }
            if (parsed.tm_year > 200) return false;
            value = formatDateTime(parsed, true);
            return true;
        }
        case FieldDataTypeFloat: {
            // NaN and infinity read as numbers, but no client reads them back as a rating or a
            // score: the rating route refuses them, and so does an edit.
            double d = 0;
            return tryParseDouble(value, d) && std::isfinite(d);
        }
        case FieldDataTypeInteger: {
            // The item holds its whole-number fields (year, index, duration) in 32 bits: a larger
            // number would be stored as sent and read back as another one.
            int number = 0;
            return tryParseInt32(value, number);
        }
        default: return true;
    }
}

std::set<MetadataField> MetadataItem::parseLockedFields(const std::string& userFields) {
    std::set<MetadataField> out;
    static const boost::regex locked("lockedFields=([^&]*)");
    static const boost::regex piece("[^|]+");
    boost::smatch match;
    if (!boost::regex_search(userFields, match, locked)) return out;
    const std::string group = match[1].str();
    for (auto it = boost::sregex_iterator(group.begin(), group.end(), piece); it != boost::sregex_iterator(); ++it) {
        int value = 0;
        if (tryParseInt32(it->str(), value)) out.insert(value);
    }
    return out;
}

bool MetadataItem::isTagField(MetadataField f) {
    return (f >= 15 && f <= 20) || (f >= 22 && f <= 24) || f == 29 || (f >= 200 && f <= 206) || f == 300 || f == 305;
}

int MetadataItem::tagTypeForField(MetadataField f) {
    switch (f) {
        case 15: return 1;
        case 16: return 2;
        case 17: return 4;
        case 18: return 5;
        case 19: return 6;
        case 20: return 0;
        case 23: return 7;
        case 24: return 8;
        case 29: return 11;
        default: return f;
    }
}

MetadataField MetadataItem::fieldForTagType(int t) {
    switch (t) {
        case 0: return 20;
        case 1: return 15;
        case 2: return 16;
        case 4: return 17;
        case 5: return 18;
        case 6: return 19;
        case 7: return 23;
        case 8: return 24;
        case 11: return 29;
        default: return t;
    }
}

int MetadataItem::leafTypeFor(int type) {
    switch (type) {
        case 1: return 1;
        case 2:
        case 3: return 4;
        case 8:
        case 9: return 10;
        case 13:
        case 14: return 13;
        case 4:
        case 10:
        case 12: return type;
        default: return -1;
    }
}

std::string MetadataItem::makeSortTitle(const std::string& title) {
    std::size_t start = title.find_first_not_of("\"'[({-~ ");
    std::string rest = start == std::string::npos ? std::string() : title.substr(start);
    static const char* kArticles[] = {"the", "das", "der", "a", "an", "el", "la"};
    for (const char* article : kArticles) {
        const std::string word = article;
        if (rest.size() > word.size() && rest[word.size()] == ' ' && lowerCase(rest.substr(0, word.size())) == word) {
            rest = rest.substr(word.size() + 1);
            break;
        }
    }
    // Title searches compare folded text with the sort titles, so these are stored folded; an
    // accent written as a separate mark is composed first, or it would outlast the folding.
    return foldAccents(composedText(rest));
}

std::string MetadataItem::elementNameForType(int type) {
    switch (type) {
        case 1:
        case 4:
        case 5:
        case 12: return "Video";
        case 2:
        case 3:
        case 8:
        case 9:
        case 14:
        case 16: return "Directory";
        case 10: return "Track";
        case 13: return "Photo";
        case 15: return "Playlist";
        case 17: return "Common";
        default: return "Media";
    }
}

void MetadataItem::decodeUserFields() {
    userFields.clear();
    lockedFields.clear();
    if (user_fields.empty()) return;
    for (const std::string& piece : splitAll(user_fields, '&')) {
        const std::vector<std::string> parts = splitAll(piece, '=');
        if (!piece.empty() && parts.size() == 2) userFields[parts[0]] = parts[1];
    }
    auto locked = userFields.find("lockedFields");
    if (locked == userFields.end()) return;
    for (const std::string& number : splitAll(locked->second, '|')) {
        if (number.empty()) continue;
        int field = 0;
        // A damaged column must not pass for a different set of locks.
        if (!tryParseInt32(number, field)) throw std::invalid_argument("locked field is not a number: " + number);
        lockedFields[field] = true;
    }
}

std::string MetadataItem::encodeUserFields() {
    std::string locked;
    for (const auto& [field, flag] : lockedFields) {
        if (!flag) continue;
        locked += (locked.empty() ? "" : "|") + std::to_string(field);
    }
    userFields["lockedFields"] = locked;
    std::string out;
    for (const auto& [key, value] : userFields) out += (out.empty() ? "" : "&") + key + "=" + value;
    return out;
}

bool MetadataItem::isFieldLocked(MetadataField field) {
    if (userFieldsState == UserFieldsNotDecoded) {
        decodeUserFields();
        userFieldsState = UserFieldsClean;
    }
    return lockedFields.count(field) > 0;
}

void MetadataItem::setFieldLocked(MetadataField field, bool locked) {
    if (userFieldsState == UserFieldsNotDecoded) {
        decodeUserFields();
        userFieldsState = UserFieldsClean;
    }
    if (locked)
        lockedFields[field] = true;
    else
        lockedFields.erase(field);
    userFieldsState = UserFieldsDirty;
}

void MetadataItem::setField(MetadataField field, const std::string& value, bool force) {
    if (userFieldsState == UserFieldsNotDecoded) {
        decodeUserFields();
        userFieldsState = UserFieldsClean;
    }
    if (isFieldLocked(field) && !force) return;
    switch (field) {
        case 1: title = value; break;
        case 2: title_sort = value; break;
        case 3: original_title = value; break;
        case 4: studio = value; break;
        case 6: tagline = value; break;
        case 7: summary = value; break;
        case 8: content_rating = value; break;
        case 9: user_thumb_url = value; break;
        case 10: user_art_url = value; break;
        case 11: user_banner_url = value; break;
        case 12: user_music_url = value; break;
        case 5: rating = decimalFieldValue(value); break;
        case 30: audience_rating = decimalFieldValue(value); break;
        case 14: year = std::stoi(value); break;
        case 25: index = std::stoi(value); break;
        case 27: absolute_index = std::stoi(value); break;
        case 13: originally_available_at = parseDateTime(value, true); break;
        default: logMessage(LOG_LEVEL_ERROR, "Trying to set unknown field %d.", field); break;
    }
    userFieldsState = UserFieldsDirty;
}

std::string MetadataItem::guidDigest() const { return CryptoHash(CryptoHash::SHA1, guid).getText(); }

void MetadataItem::copyFrom(const MetadataItem& other) {
    if (this != &other) *this = other;
}

std::string MetadataItem::loggableTitle() const { return loggableRequestText(title); }

std::string MetadataItem::describe() const {
    return "'" + loggableTitle() + "' (" + metadataTypeName(metadata_type) + ", id " + std::to_string(id) + ")";
}

}  // namespace vorn::server
