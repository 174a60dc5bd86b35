/*
 * A fixed table of media types answers lookups in two directions: from a type identifier to its
 * MIME type or preferred extension, and from an extension to its identifier. Both are linear scans
 * that return the first matching row, so a key repeated further down would never be reached.
 * Results are fresh strings, and an unknown key gives nullopt.
 */
#include "platform/photos/UTType.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::photos {
namespace {

struct TypeRow {
    const char* uti;
    const char* mime;
    std::array<const char*, 3> extensions;  // the first is preferred; unused slots are null
};

constexpr TypeRow kTypes[] = {
    {"public.jpeg", "image/jpeg", {"jpg", "jpeg", "jpe"}},     {"public.png", "image/png", {"png", nullptr, nullptr}},
    {"public.heic", "image/heic", {"heic", nullptr, nullptr}}, {"com.compuserve.gif", "image/gif", {"gif", nullptr, nullptr}},
    {"public.tiff", "image/tiff", {"tiff", "tif", nullptr}},   {"com.apple.quicktime-movie", "video/quicktime", {"mov", "qt", nullptr}},
    {"public.mpeg-4", "video/mp4", {"mp4", nullptr, nullptr}}, {"com.apple.m4v-video", "video/x-m4v", {"m4v", nullptr, nullptr}},
    {"public.avi", "video/avi", {"avi", nullptr, nullptr}},    {"public.3gpp", "video/3gpp", {"3gp", nullptr, nullptr}},
};

const TypeRow* rowForUTI(const std::string& uti) {
    for (const auto& row : kTypes)
        if (uti == row.uti) return &row;
    return nullptr;
}

}  // namespace

// Two empty identifiers do not count as equal, so a missing type matches nothing. The comparison
// is case-sensitive, unlike the extension lookup below.
bool UTTypeEqual(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

std::optional<std::string> UTTypePreferredMIMEType(const std::string& uti) {
    if (const auto* row = rowForUTI(uti)) return std::string(row->mime);
    return std::nullopt;
}

std::optional<std::string> UTTypePreferredIdentifierForExtension(const std::string& extension) {
    std::string lower = extension;
    // The table holds lower-case extensions without a dot: "JPE" becomes "jpe" and gives
    // public.jpeg, while ".jpg" matches no row.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& row : kTypes)
        for (const char* ext : row.extensions)
            if (ext && lower == ext) return std::string(row.uti);
    return std::nullopt;
}

std::optional<std::string> UTTypePreferredExtension(const std::string& uti) {
    // Needs a non-null first extension in each row, because a std::string cannot be built from
    // null.
    if (const auto* row = rowForUTI(uti)) return std::string(row->extensions[0]);
    return std::nullopt;
}

}  // namespace platform::photos
