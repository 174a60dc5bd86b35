#pragma once
// Endpoints whose routes name a library section or item: "{section}" and "{item}" are loaded
// before the work starts, so that the work never sees a missing one.
#include <memory>

#include "server/http/HttpEndpoint.h"

namespace vorn::server {

class LibrarySection;
class MetadataItem;

class HttpLibraryEndpoint : public HttpEndpoint {
public:
    using HttpEndpoint::HttpEndpoint;

    // 400 for a capture that is not a whole decimal number, 404 for one that names nothing.
    HttpReplyPtr validate(HttpRequest& request, const Captures& captures) override;

protected:
    std::shared_ptr<LibrarySection> section;
    std::shared_ptr<MetadataItem> item;
};

// Puts the library's endpoint prototypes into the endpoint table once, however many library
// handlers are made.
void registerLibraryEndpoints();

}  // namespace vorn::server
