#pragma once
// Query text for URLs the server requests or hands out. Identity parameters ("X-Vorn...") always
// close the query, after every other parameter, so peers that cut a URL at them keep the rest.
#include <map>
#include <string>

namespace vorn::server {

class UrlBuilder {
public:
    explicit UrlBuilder(const std::string& baseUrl);

    // The text to append to the caller's own copy of the base URL; empty when no parameter has a
    // value.
    std::string getQueryString() const;

    std::map<std::string, std::string> parameters;

private:
    bool baseHasQuery_ = false;
};

// "?name=value&..." of a plain map, identity parameters last; empty when no value is set. With
// encode off names and values are copied byte for byte.
std::string formatQueryParameters(const std::map<std::string, std::string>& parameters, bool encode);

}  // namespace vorn::server
