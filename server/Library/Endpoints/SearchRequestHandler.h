#pragma once
// The handler of "/search": library items by title across the sections a request may see, and
// the people and files searches under it.
#include <string>
#include <vector>

#include "server/http/VornRequestHandler.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

// An answer element that points the client to a further search.
class Provider : public MediaObject {
public:
    Provider(std::string key, std::string title, std::string type)
        : providerKey_(std::move(key)), title_(std::move(title)), type_(std::move(type)) {}
    std::string elementName() const override { return "Provider"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

private:
    std::string providerKey_;
    std::string title_;
    std::string type_;
};

class SearchRequestHandler : public VornRequestHandler {
public:
    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

    // "/hubs/search": the items of a general search as one hub per metadata type (the route
    // clients ask every server at); "limit" caps each hub. A missing query answers 404.
    static HttpReplyPtr searchHubs(HttpRequest& request, MediaContainer& answer);

    // Items of one general search come this many per metadata type, people this many per section.
    static constexpr int kItemsPerType = 15;
    static constexpr int kPeoplePerSection = 10;
};

}  // namespace vorn::server
