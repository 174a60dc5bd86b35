#include "kit/servers/VNKLocalServer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

const std::string kSyncedPartsPrefix = "/library/parts/";

bool isPartIdentifier(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool isPlainExtension(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

std::optional<std::string> VNKLocalServer::localFilePathForURLString(const std::string& URLString) const {
    return localFilePathForURLStringInDirectory(URLString, ".");
}

std::optional<std::string> VNKLocalServer::localFilePathForURLStringInDirectory(const std::string& URLString,
                                                                                const std::string& directory) {
    if (!URLString.starts_with(kSyncedPartsPrefix)) return std::nullopt;
    // A query or fragment is no part of the file's name.
    std::string path = URLString.substr(0, URLString.find_first_of("?#"));
    std::string rest = path.substr(kSyncedPartsPrefix.size());
    auto slash = rest.find('/');
    std::string identifier = rest.substr(0, slash);
    std::string lastComponent = path.substr(path.rfind('/') + 1);
    auto dot = lastComponent.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : lastComponent.substr(dot + 1);
    // The URL comes from a server answer: only a numeric part and a plain extension may name a
    // file, so ".." or a separator can never lead out of the synced media folder.
    if (!isPartIdentifier(identifier) || !isPlainExtension(extension)) return std::nullopt;
    // A part fetched from a URL without an extension is stored as "key" alone, with no dot.
    std::string relative = "_Global/Sync/media_parts/" + identifier + (extension.empty() ? "/key" : "/key." + extension);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(directory) / relative, ec)) return std::nullopt;
    return relative;
}
