#pragma once
// The real server over a fixture library: the vorn-media-server program as a child process on
// 127.0.0.1, its data root holding a LibraryFixture library, requests through libcurl, and
// answers read through XPath (libxml2) or as JSON (nlohmann) with volatile values masked. The
// including test program defines VORN_MEDIA_SERVER_BINARY and links libxml2 and nlohmann-json.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LibraryFixture.h"
#include "tests/support/ServerProcessSupport.h"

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
    explicit XmlAnswer(const std::string& body)
        : doc_(xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR),
               xmlFreeDoc) {}

    bool parsed() const { return doc_ != nullptr; }
    // The string value of every node the expression selects (attributes give their values).
    std::vector<std::string> values(const std::string& xpath) const {
        std::vector<std::string> out;
        if (!doc_) return out;
        std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc_.get()), xmlXPathFreeContext);
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()), xmlXPathFreeObject);
        if (!result || !result->nodesetval) return out;
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
        return out;
    }
    // The one value the expression selects; empty when it selects none or several.
    std::string value(const std::string& xpath) const {
        std::vector<std::string> all = values(xpath);
        return all.size() == 1 ? all[0] : "";
    }
    std::size_t count(const std::string& xpath) const { return values(xpath).size(); }

private:
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

// Values that change from run to run (times and change stamps) replaced by "*", in XML
// attributes and JSON members alike, so that answers compare as text.
inline std::string maskVolatile(const std::string& body) {
    static const std::regex kXml(R"re(\b(addedAt|updatedAt|createdAt|lastViewedAt|viewedAt|changedAt|changestamp|scannedAt)="[^"]*")re");
    static const std::regex kJson(
        R"re("(addedAt|updatedAt|createdAt|lastViewedAt|viewedAt|changedAt|changestamp|scannedAt)":("[^"]*"|-?[0-9.]+))re");
    return std::regex_replace(std::regex_replace(body, kXml, "$1=\"*\""), kJson, "\"$1\":\"*\"");
}

inline nlohmann::json parseJson(const std::string& body) { return nlohmann::json::parse(body, nullptr, false); }

class LibraryServer {
public:
    // port: a free loopback port chosen by the caller.
    // preferences: values the program finds stored when it starts (decimal ones as integers).
    LibraryServer(const std::string& seed, const std::string& resources, int port, LibraryScale scale = LibraryScale::Small,
                  const std::map<std::string, std::string>& preferences = {})
        : LibraryServer(seed, resources, port, optionsFor(scale), preferences) {}
    // A library of the given shape (a film section of options.items films, for one).
    LibraryServer(const std::string& seed, const std::string& resources, int port, const LibraryFixtureOptions& options,
                  const std::map<std::string, std::string>& preferences = {})
        : fixture_(seed, options),
          port_(writePreferences(fixture_.dataRoot(), preferences, port)),
          process_(fixture_.dataRoot(), resources, port) {}

    // False when the server did not start in time (its log says why). The listener opens before
    // the handlers are registered, so the library counts as up once /library stops answering 404.
    bool waitUntilStarted(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        if (!process_.waitForLog("Started HTTP server successfully.", timeout)) return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const long status = request("HEAD", "/library").status;
            if (status != 0 && status != 404) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    LibraryReply request(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {}) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) throw std::runtime_error("curl_easy_init failed");
        LibraryReply reply;
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + target;
        curl_slist* list = nullptr;
        for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
        if (method == "HEAD")
            curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
        else if (method != "GET")
            curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &LibraryServer::collectBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &LibraryServer::collectHeader);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
        if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }
    LibraryReply get(const std::string& target, const std::vector<std::string>& headers = {}) { return request("GET", target, headers); }

    LibraryFixture& fixture() { return fixture_; }
    ServerProcess& process() { return process_; }
    int port() const { return port_; }

private:
    static LibraryFixtureOptions optionsFor(LibraryScale scale) {
        LibraryFixtureOptions options;
        options.scale = scale;
        return options;
    }
    static int writePreferences(const std::string& dataRoot, const std::map<std::string, std::string>& preferences, int port) {
        if (preferences.empty()) return port;
        const std::string folder = dataRoot + "/Vorn Media Server";
        std::filesystem::create_directories(folder);
        std::ofstream out(folder + "/Preferences.dat");
        for (const auto& [key, value] : preferences) {
            const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            out << (number ? "i " : "s ") << key << '\t' << value << '\n';
        }
        return port;
    }
    static size_t collectBody(char* data, size_t size, size_t count, void* target) {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    }
    static size_t collectHeader(char* data, size_t size, size_t count, void* target) {
        const std::string line(data, size * count);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of("\r\n") + 1);
            (*static_cast<std::map<std::string, std::string>*>(target))[line.substr(0, colon)] = value;
        }
        return size * count;
    }

    LibraryFixture fixture_;
    int port_;
    ServerProcess process_;
};

}  // namespace vorn::test
