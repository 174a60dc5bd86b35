#pragma once
// An object that answers some requests of the local web server: the server asks each handler it
// was given for its routes when the handler is added.

#include "platform/base/Object.h"

#include <memory>

class VNKWebServer;

class VNKWebRequestHandler : public platform::runtime::Object {
    VN_CLASS(VNKWebRequestHandler, Object)
    // Registers the handler's routes on the server (and may keep the server).
    virtual void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>&) {}
};

// The local web server as the kit's launch sees it: it takes request handlers, the most recently
// added routes first.
class VNKWebRequestHandlerHost {
public:
    virtual ~VNKWebRequestHandlerHost() = default;
    virtual void addRequestHandler(std::shared_ptr<VNKWebRequestHandler> handler) = 0;
};
