#include "server/Library/LibraryHelpers.h"

#include <vector>

#include "server/base/Text.h"

namespace vorn::server {

std::string getMapValueOr(const std::map<std::string, std::string>& map, const std::string& key, const std::string& defaultValue) {
    auto it = map.find(key);
    return it == map.end() || it->second.empty() ? defaultValue : it->second;
}

int getMapIntOr(const std::map<std::string, std::string>& map, const std::string& key, int defaultValue) {
    auto it = map.find(key);
    return it == map.end() || it->second.empty() ? defaultValue : tryParseInt(it->second, defaultValue);
}

std::string dropLastPathComponents(const std::string& text, int n) {
    const std::size_t queryStart = text.find('?');
    const std::string query = queryStart == std::string::npos ? std::string() : text.substr(queryStart);
    const std::vector<std::string> components = splitAll(text.substr(0, queryStart), '/');
    const std::size_t keep = n <= 0 ? components.size() : components.size() - std::min<std::size_t>(components.size(), n);
    std::string path;
    for (std::size_t i = 0; i < keep; ++i) {
        if (i > 0) path += '/';
        path += components[i];
    }
    return path + query;
}

std::string sqlLikeEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
        if (c != '%' && c != '_') escaped += c;
    return escaped;
}

SqlFragment likePrefixCondition(const std::string& column, const std::string& typed) {
    SqlFragment condition(column + " like ");
    condition.bind(sqlLikeEscape(typed) + "%");
    return condition;
}

}  // namespace vorn::server
