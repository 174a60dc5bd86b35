#include "server/serialization/Directory.h"

#include "server/base/UrlCoding.h"

namespace vorn::server {

std::shared_ptr<Directory> Directory::createWithTitle(const std::string& title) {
    auto directory = std::make_shared<Directory>();
    directory->key = urlEncode(title);
    directory->sortKey = title;
    directory->setAttribute("key", directory->key);
    directory->setAttribute("title", title);
    return directory;
}

std::shared_ptr<Directory> Directory::createWithKeyAndProvider(const std::string& key, const ProviderInfo& provider) {
    auto directory = std::make_shared<Directory>();
    directory->key = key;
    directory->sortKey = provider.title;
    directory->setAttribute("key", key);
    directory->setAttribute("title", provider.title);
    if (!provider.thumb.empty()) directory->setAttribute("thumb", provider.thumb);
    if (!provider.art.empty()) directory->setAttribute("art", provider.art);
    return directory;
}

std::string Directory::title() const {
    auto it = attributes.find("title");
    return it == attributes.end() ? std::string() : it->second;
}

}  // namespace vorn::server
