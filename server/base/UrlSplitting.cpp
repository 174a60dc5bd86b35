#include "server/base/UrlSplitting.h"

#include "server/base/UrlCoding.h"

namespace vorn::server {

void splitPath(const std::string& path, std::vector<std::string>& components) {
    components.clear();
    size_t start = 0;
    for (;;) {
        size_t pos = path.find('/', start);
        if (pos == std::string::npos) {
            components.push_back(path.substr(start));
            break;
        }
        components.push_back(path.substr(start, pos - start));
        start = pos + 1;
    }
    if (components.size() > 1 && components.back().empty()) components.pop_back();
}

bool splitUrl(const std::string& url, std::vector<std::string>& components, std::map<std::string, std::string>& parameters,
              std::string& query, std::vector<std::pair<std::string, std::string>>* pairs, std::string* badPiece) {
    size_t mark = url.find('?');
    if (mark == std::string::npos) {
        query.clear();
        splitPath(url, components);
        return true;
    }
    query.assign(url, mark + 1);
    std::vector<std::pair<std::string, std::string>> local;
    std::vector<std::pair<std::string, std::string>>& read = pairs ? *pairs : local;
    read.clear();
    if (!splitUrlParameters(query, read, badPiece)) return false;
    for (const auto& [name, value] : read) parameters[name] = value;
    splitPath(url.substr(0, mark), components);
    return true;
}

bool isHttpAddress(const std::string& text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

}  // namespace vorn::server
