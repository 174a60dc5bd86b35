#include "server/http/MimeTypes.h"

#include <cstddef>

#include "server/base/Text.h"

namespace vorn::server {

namespace {

struct MimeEntry {
    const char* extension;
    const char* mimeType;
};

constexpr MimeEntry kMimeTable[] = {
    {"htm", "text/html"},        {"html", "text/html"},       {"txt", "text/plain"},     {"xml", "text/xml"},
    {"jpe", "image/jpeg"},       {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},    {"thm", "image/jpeg"},
    {"jp2", "image/jp2"},        {"png", "image/png"},        {"bmp", "image/bmp"},      {"gif", "image/gif"},
    {"tif", "image/tiff"},       {"tiff", "image/tiff"},      {"aif", "audio/x-aiff"},   {"aiff", "audio/x-aiff"},
    {"m4a", "audio/mp4"},        {"mpa", "audio/mpeg"},       {"mp2", "audio/mpeg"},     {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},        {"wma", "audio/x-ms-wma"},   {"aac", "audio/x-aac"},    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},      {"mov", "video/quicktime"},  {"qt", "video/quicktime"}, {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},        {"mkv", "video/x-matroska"}, {"webm", "video/webm"},    {"avi", "video/x-msvideo"},
    {"divx", "video/x-msvideo"}, {"xvid", "video/x-msvideo"}, {"mpeg", "video/mpeg"},    {"mpg", "video/mpeg"},
    {"wmv", "video/x-ms-wmv"},   {"wtv", "video/wtv"},        {"asf", "video/x-ms-asf"}, {"ts", "video/MP2T"},
    {"mpegts", "video/MP2T"},    {"css", "text/css"},         {"js", "text/javascript"}, {"m3u8", "application/vnd.apple.mpegurl"},
    {"svg", "image/svg+xml"},
};
static_assert(sizeof kMimeTable / sizeof kMimeTable[0] == 45);

bool tableEntryEqualsIgnoringCase(const std::string& text, const char* entry) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (entry[i] == '\0') return false;
        if (upperAscii(text[i]) != upperAscii(entry[i])) return false;
    }
    return entry[i] == '\0';
}

}  // namespace

std::string getMimeTypeForExtension(const std::string& extension) {
    for (const auto& entry : kMimeTable)
        if (tableEntryEqualsIgnoringCase(extension, entry.extension)) return entry.mimeType;
    return "application/octet-stream";
}

std::string getExtensionForMimeType(const std::string& mimeType) {
    for (const auto& entry : kMimeTable)
        if (tableEntryEqualsIgnoringCase(mimeType, entry.mimeType)) return entry.extension;
    return "bin";
}

}  // namespace vorn::server
