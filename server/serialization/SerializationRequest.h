#pragma once
// What an element written into an answer may learn of the request it answers. The HTTP request
// implements it; an answer written for no request (a notification) reads the defaults: the
// global locale and a client that offers nothing.
#include <locale>
#include <string>

namespace vorn::server {

class SerializationRequest {
public:
    virtual ~SerializationRequest() = default;

    // The locale the answer's texts are translated to.
    virtual std::locale answerLocale() const { return std::locale(); }
    // The local address of the media link the request came through; empty for other clients.
    virtual std::string mediaLinkAddress() const { return std::string(); }
    // The client's platform and streaming protocols, from its capability headers.
    virtual std::string clientPlatformName() const { return std::string(); }
    virtual bool clientOffersProtocol(const std::string& protocol) const { return false; }
    // A query parameter ("" when absent) and the requesting account (-1 for none), which some
    // attributes of library items follow.
    virtual std::string parameterValue(const std::string& name) const { return std::string(); }
    virtual int requestAccountID() const { return -1; }
};

}  // namespace vorn::server
