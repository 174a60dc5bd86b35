#pragma once
// The handler of everything under "/library". Until the library API is built it only announces
// itself (prefix, identifier and its entry in the server's root listing) and answers 501.
#include "server/http/VornRequestHandler.h"

class LibraryRequestHandler : public VornRequestHandler {
public:
    LibraryRequestHandler();

    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;
};
