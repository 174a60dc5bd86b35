#include "server/Library/MediaPart.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <boost/regex.hpp>

#include "server/Library/MediaStream.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelSettings.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/migrations/MigrationSupport.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

namespace {

std::string lastComponent(const std::string& path, const char* separators) {
    std::string trimmed = path;
    while (!trimmed.empty() && std::strchr(separators, trimmed.back())) trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of(separators);
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::string containerFileExtension(const std::string& container, const std::string& protocol) {
    const std::string name = lowerCase(container);
    if (name == "mpegts") return protocol == "hls" ? "m3u8" : "ts";
    if (name == "jpeg") return "jpg";
    return container;
}

std::string hashSubpath(const std::string& hash) { return hash.empty() ? std::string() : hash.substr(0, 1) + "/" + hash.substr(1); }

std::string escapePartFile(const std::string& file) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : file) {
        if (c < 0x20 || c > 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::shared_ptr<MediaPart> MediaPart::find(Database& db, int id) {
    std::vector<std::shared_ptr<MediaPart>> out;
    MediaPart prototype;
    Binds binds;
    binds.add(id);
    fetchAllWithTiming(db,
                       "select " + aliasedColumns("media_parts", kMediaPartColumns) + ", " +
                           aliasedColumns("media_streams", kMediaStreamColumns) +
                           " from media_parts left join media_streams on media_streams.media_part_id=media_parts.id "
                           "where media_parts.id=?",
                       binds, out, prototype, readMediaPart);
    return out.empty() ? nullptr : out.front();
}

void MediaPart::save(Database& db) {
    NamedParams params;
    if (id >= 1) {
        kMediaPartTable.write(*this, params);
        executeNamed(db, updateStatement(kMediaPartTable), params);
        logMessage(LOG_LEVEL_DEBUG, "Updating part with ID=%d [%s]\n", id, loggableRequestText(file, std::string::npos).c_str());
        return;
    }
    if (hash.empty()) computeFileHashesSafely(file, hash, open_subtitle_hash);
    kMediaPartTable.write(*this, params);
    executeNamed(db, insertStatement(kMediaPartTable), params);
    id = db.lastInsertId();
    logMessage(LOG_LEVEL_DEBUG, "Added new media part with ID=%d [%s]\n", id, loggableRequestText(file, std::string::npos).c_str());
}

void MediaPart::computeFileHashesSafely(const std::string& file, std::string& hash, std::string& openSubtitleHash) {
    MigrationSupport::computeFileHashesSafely(file, hash, openSubtitleHash);
}

std::string MediaPart::bundlePathForHash(const std::string& hash) {
    static const boost::regex kDigest("[0-9a-f]{40}");
    if (!boost::regex_match(hash, kDigest)) return "";
    return MigrationSupport::bundlePathForHash(hash);
}

std::string MediaPart::bundleContentsPath() const {
    const std::string bundle = bundlePathForHash(hash);
    if (bundle.empty()) return "";
    createDirectory(bundle);
    const std::string contents = (std::filesystem::path(bundle) / "Contents").string();
    createDirectory(contents);
    return contents;
}

bool MediaPart::deleteIndexFile(Database& db) {
    const std::string contents = bundleContentsPath();
    bool removed = false;
    std::string path;
    if (!contents.empty()) {
        path = (std::filesystem::path(contents) / "Indexes" / "index-sd.bif").string();
        removed = std::filesystem::remove(path);
    }
    logMessage(LOG_LEVEL_VERBOSE, "deleteIndexFile, %s %s", removed ? "removed" : "didn't remove",
               loggableRequestText(path, std::string::npos).c_str());
    extra_data.removeGroup("mi");
    save(db);
    return removed;
}

std::string MediaPart::keyFileName() const {
    std::string extension;
    const std::string name = lastComponent(file, "/");
    if (!file.empty()) {
        const std::size_t dot = name.rfind('.');
        extension = dot == std::string::npos ? "" : name.substr(dot);
    } else {
        const std::string container = extra_data.get("ma", "container");
        extension = container.empty() ? "" : "." + containerFileExtension(container, "");
    }
    if (extension == ".strm") extension = "";
    if (lowerCase(name) == "video_ts.ifo") return name;
    // A dot in a name without an extension ("Vol. 2 - 100% Hits") leaves blanks, "%", "?" or "#"
    // in the key: clients could not build an address from it, or this server would refuse it.
    return "file" + pathSegmentEncode(extension);
}

std::string MediaPart::partKey() const { return "/library/parts/" + std::to_string(id) + "/" + keyFileName(); }

std::shared_ptr<MediaStream> MediaPart::findStreamById(int streamId) const {
    if (streamId == -1) return nullptr;
    for (auto& s : streams)
        if (s->id == streamId) return s;
    return nullptr;
}

std::vector<std::shared_ptr<MediaStream>> MediaPart::streamsOfType(int type) const {
    std::vector<std::shared_ptr<MediaStream>> out;
    for (auto& s : streams)
        if (s->stream_type_id == type) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<MediaStream>> MediaPart::embeddedStreams() const {
    std::vector<std::shared_ptr<MediaStream>> out;
    for (auto& s : streams)
        if (s->index != -1) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<MediaStream>> MediaPart::externalStreamsOfType(int type) const {
    std::vector<std::shared_ptr<MediaStream>> out;
    for (auto& s : streams)
        if (s->stream_type_id == type && s->index == -1) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<MediaStream>> MediaPart::streamsOfTypeWithLanguage(int type, const std::string& language) const {
    std::vector<std::shared_ptr<MediaStream>> out;
    for (auto& s : streams)
        if (s->stream_type_id == type && s->language == language) out.push_back(s);
    return out;
}

bool MediaPart::compareStreams(const std::shared_ptr<MediaStream>& a, const std::shared_ptr<MediaStream>& b) {
    if (a->stream_type_id != b->stream_type_id) return a->stream_type_id < b->stream_type_id;
    const bool aEmbedded = a->index != -1, bEmbedded = b->index != -1;
    if (aEmbedded != bEmbedded) return aEmbedded;
    const int aId = a->extra_data.getInt("ma", "streamIdentifier", -1);
    const int bId = b->extra_data.getInt("ma", "streamIdentifier", -1);
    if (aId != -1 && bId != -1 && aId != bId) return aId < bId;
    if (!aEmbedded) return lastComponent(a->url, "/\\") < lastComponent(b->url, "/\\");
    return a->index < b->index;
}

void MediaPart::serialize(const std::shared_ptr<SerializationFormatter>& formatter) { serializeContent(formatter); }

void MediaPart::serializeContent(const std::shared_ptr<SerializationFormatter>& f) {
    f->openElement("Part");
    for (const auto& [name, value] : attributes) f->writeAttribute(name, f->formatString(value));
    if (id != -1) writeFieldAttribute(f, "id", f->formatString(std::to_string(id)));
    if (!extra_data.has("at", "key")) writeFieldAttribute(f, "key", f->formatString(partKey()));
    if (duration >= 0) writeFieldAttribute(f, "duration", f->formatInt(duration));
    if (!file.empty()) writeFieldAttribute(f, "file", f->formatString(escapePartFile(file)));
    if (size != -1) writeFieldAttribute(f, "size", f->formatLong(size));
    extra_data.writeAttributes(f, true);
    if (streams.empty()) {
        f->closeEmptyElement();
        return;
    }
    f->beginChildren();
    if (streams.size() == 1) {
        streams.front()->selected = true;
        streams.front()->serialize(f);
    } else {
        auto sorted = streams;
        std::stable_sort(sorted.begin(), sorted.end(), compareStreams);
        for (auto& s : sorted) {
            if (setting && s->id != -1 && (s->id == setting->selected_audio_stream_id || s->id == setting->selected_subtitle_stream_id))
                s->selected = true;
            s->serialize(f);
        }
    }
    f->closeElement("Part");
}

}  // namespace vorn::server
