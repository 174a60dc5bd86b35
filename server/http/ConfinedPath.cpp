#include "server/http/ConfinedPath.h"

#include <filesystem>

namespace vorn::server {

namespace fs = std::filesystem;

std::string resolveUnder(const std::string& base, const std::vector<std::string>& parts) {
    if (base.empty()) return "";
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::path(base), ec);
    if (ec) return "";
    fs::path relative;
    for (const std::string& part : parts) {
        if (part.find('\\') != std::string::npos || part.find('\0') != std::string::npos) return "";
        fs::path piece(part);
        if (piece.is_absolute()) return "";
        relative /= piece;
    }
    // The ".." are taken out by their text first: past a name that does not exist the canonical
    // form is only lexical, and "missing/../link" would keep a link that points out unresolved.
    relative = relative.lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") return "";
    fs::path resolved = fs::weakly_canonical(root / relative, ec);
    if (ec) return "";
    std::string rootText = root.string();
    std::string text = resolved.string();
    if (!rootText.empty() && rootText.back() == '/') rootText.pop_back();
    if (text == rootText) return text;
    if (text.compare(0, rootText.size() + 1, rootText + "/") != 0) return "";
    return text;
}

std::string resolveUnder(const std::string& base, const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = relative.find('/', start);
        std::string part = relative.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (!part.empty()) parts.push_back(part);
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return resolveUnder(base, parts);
}

}  // namespace vorn::server
