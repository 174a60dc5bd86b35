#pragma once
// Requests to a server on loopback and reading its answers: what LibraryServer and its tests
// share. The bodies live in LibraryAnswers.cpp, so that libcurl, libxml2 and <regex> are parsed
// and compiled once rather than in every batch that starts a server.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// libxml2's document, as its header declares it.
struct _xmlDoc;

namespace vorn::test {

struct LibraryReply {
    long status = 0;  // 0 when no answer came
    std::map<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// An XML answer parsed once, asked through XPath.
class XmlAnswer {
public:
    explicit XmlAnswer(const std::string& body);

    bool parsed() const { return doc_ != nullptr; }
    // The string value of every node the expression selects (attributes give their values).
    std::vector<std::string> values(const std::string& xpath) const;
    // The one value the expression selects; empty when it selects none or several.
    std::string value(const std::string& xpath) const {
        std::vector<std::string> all = values(xpath);
        return all.size() == 1 ? all[0] : "";
    }
    std::size_t count(const std::string& xpath) const { return values(xpath).size(); }

private:
    std::unique_ptr<_xmlDoc, void (*)(_xmlDoc*)> doc_;
};

// Values that change from run to run (times and change stamps) replaced by "*", in XML
// attributes and JSON members alike, so that answers compare as text.
std::string maskVolatile(const std::string& body);

// One request to http://127.0.0.1:<port><target>; a reply with status 0 when none came.
LibraryReply requestLoopback(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers = {});

// Values the server program finds stored when it starts in dataRoot (decimal ones as integers).
void writeServerPreferences(const std::string& dataRoot, const std::map<std::string, std::string>& preferences);

}  // namespace vorn::test
