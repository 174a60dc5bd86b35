/*
 * Builds VAST ad documents as strings, serves them through the FakeService base and picks the
 * client's tracking calls out of the recorded requests. A test puts inlineAd() or wrapperAd()
 * inside document() and hands the result to serveDocument() or serveWrapperChain(). The ads carry
 * full addresses with the server's port, so they are built after the service is listening.
 */
#include "tests/support/services/FakeAdServer.h"

namespace vorn::test {

// Tracking addresses are not scripted one by one: they fall through to this empty 200.
FakeAdServer::FakeAdServer() { scriptDefault({200, "", "text/plain"}); }

void FakeAdServer::serveDocument(const std::string& path, std::string xml, double delaySeconds) {
    script(path, ScriptedAnswer(200, std::move(xml), "text/xml", {}, delaySeconds));
}

std::string FakeAdServer::document(const std::string& ads) { return "<VAST version=\"3.0\">" + ads + "</VAST>"; }

// The arguments go in unescaped, so they must already fit XML. The spaces around the title, like
// the line breaks around the URL in wrapperAd(), make the client trim what it reads.
std::string FakeAdServer::inlineAd(const std::string& name, const std::string& mediaFiles, const std::string& linearAttributes) const {
    return "<Ad id=\"" + name + "\"><InLine><AdTitle> " + name + " </AdTitle><Impression><![CDATA[" + url("/track/impression/" + name) +
           "]]></Impression><Error>" + url("/track/error/" + name + "?code=[ERRORCODE]") + "</Error><Creatives><Creative><Linear " +
           linearAttributes + "><Duration>00:00:15.500</Duration><TrackingEvents>" + "<Tracking event=\"start\">" +
           url("/track/start/" + name) + "</Tracking></TrackingEvents><MediaFiles>" + mediaFiles +
           "</MediaFiles></Linear></Creative></Creatives></InLine></Ad>";
}

std::string FakeAdServer::wrapperAd(const std::string& name, const std::string& tagURL) const {
    return "<Ad id=\"" + name + "\"><Wrapper><VASTAdTagURI>\n  " + tagURL + "\n</VASTAdTagURI><Impression>" +
           url("/track/impression/" + name) + "</Impression><Error>" + url("/track/error/" + name + "?code=[ERRORCODE]") +
           "</Error></Wrapper></Ad>";
}

// With "/ad" and three wrappers, "/ad" names "/ad/1", that names "/ad/2", and the last names
// "/ad/inline". With no wrappers only "/ad/inline" is set up.
void FakeAdServer::serveWrapperChain(const std::string& firstPath, size_t wrappers, const std::string& inlineDocument) {
    for (size_t i = 0; i < wrappers; ++i) {
        const std::string path = i == 0 ? firstPath : firstPath + "/" + std::to_string(i);
        const std::string next = i + 1 < wrappers ? firstPath + "/" + std::to_string(i + 1) : firstPath + "/inline";
        serveDocument(path, document(wrapperAd("wrapper" + std::to_string(i), url(next))));
    }
    serveDocument(firstPath + "/inline", inlineDocument);
}

std::vector<std::string> FakeAdServer::reports() const {
    std::vector<std::string> out;
    for (const auto& request : requests())
        if (request.path.rfind("/track/", 0) == 0) out.push_back(request.query.empty() ? request.path : request.path + "?" + request.query);
    return out;
}

}  // namespace vorn::test
