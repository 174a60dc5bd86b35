#pragma once
// An ad server on loopback: VAST documents at paths, chains of wrapper documents that lead to an
// inline ad, answers held back for a while, and a record of the reports (impressions, tracking
// events, errors) the client sends. Every report address it hands out is under "/track/".

#include "tests/support/services/FakeService.h"

#include <string>
#include <vector>

namespace vorn::test {

class FakeAdServer : public FakeService {
public:
    FakeAdServer();

    std::string url(const std::string& path) const { return baseURL() + path; }
    // The document at the path, answered after the delay.
    void serveDocument(const std::string& path, std::string xml, double delaySeconds = 0);
    // `wrappers` wrapper documents, the first at `firstPath`, each naming the next; the last names
    // the inline document at firstPath + "/inline". Wrapper i reports its impression to
    // "/track/impression/wrapper<i>" and its errors to "/track/error/wrapper<i>?code=[ERRORCODE]".
    void serveWrapperChain(const std::string& firstPath, size_t wrappers, const std::string& inlineDocument);

    // A whole VAST document holding these Ad elements.
    static std::string document(const std::string& ads);
    // An Ad with an InLine linear creative: impression "/track/impression/<name>", error
    // "/track/error/<name>?code=[ERRORCODE]", a "start" tracking event, and the media files.
    std::string inlineAd(const std::string& name, const std::string& mediaFiles = "", const std::string& linearAttributes = "") const;
    // An Ad with a Wrapper pointing at the URL, with its own impression and error addresses.
    std::string wrapperAd(const std::string& name, const std::string& tagURL) const;

    // The reports received, as "path" or "path?query", in arrival order.
    std::vector<std::string> reports() const;
};

}  // namespace vorn::test
