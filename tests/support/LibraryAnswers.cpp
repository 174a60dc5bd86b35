#include "tests/support/LibraryAnswers.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace vorn::test {

namespace {

// curl takes a returned count other than the one it passed as a failed write and ends the
// transfer, so the full size is returned.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Called once per header line. The status line "HTTP/1.1 200 OK" has no colon and is passed over;
// a repeated header keeps its last value, and names keep the case they were sent in.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    const std::string line(data, size * count);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // For a header without a value nothing but the line end is left: find_last_not_of gives
        // npos, npos + 1 is 0, and the whole string is erased.
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[line.substr(0, colon)] = value;
    }
    return size * count;
}

}  // namespace

// A body that does not parse leaves doc_ null, which makes parsed() false and values() empty
// instead of throwing.
XmlAnswer::XmlAnswer(const std::string& body)
    : doc_(xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR),
           xmlFreeDoc) {}

std::vector<std::string> XmlAnswer::values(const std::string& xpath) const {
    std::vector<std::string> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc_.get()), xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()), xmlXPathFreeObject);
    // An expression that yields a number or string, such as count(//a), has no node set and gives
    // an empty list.
    if (!result || !result->nodesetval) return out;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        // libxml2 allocates this copy for the caller, so it is freed once the string is stored.
        xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
    }
    return out;
}

std::string maskVolatile(const std::string& body) {
    static const std::regex kXml(R"re(\b(addedAt|updatedAt|createdAt|lastViewedAt|viewedAt|changedAt|changestamp|scannedAt)="[^"]*")re");
    static const std::regex kJson(
        R"re("(addedAt|updatedAt|createdAt|lastViewedAt|viewedAt|changedAt|changestamp|scannedAt)":("[^"]*"|-?[0-9.]+))re");
    // Both forms end as text: addedAt="142" becomes addedAt="*", and "addedAt":142 becomes
    // "addedAt":"*", quoted even where the value was a number.
    return std::regex_replace(std::regex_replace(body, kXml, "$1=\"*\""), kJson, "\"$1\":\"*\"");
}

LibraryReply requestLoopback(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    LibraryReply reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_slist* list = nullptr;
    // curl_slist_append copies the text, but curl keeps only the pointer to the list, so
    // headerList must live until the transfer is over.
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    // Keeps a proxy set in the environment from taking the loopback request.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    // NOBODY makes curl stop after the headers; with HEAD as a mere custom method it would wait
    // for a body.
    if (method == "HEAD")
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    else if (method != "GET")
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
    if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

void writeServerPreferences(const std::string& dataRoot, const std::map<std::string, std::string>& preferences) {
    if (preferences.empty()) return;
    const std::string folder = dataRoot + "/Vorn Media Server";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/Preferences.dat");
    for (const auto& [key, value] : preferences) {
        // Digits alone make an integer: "20" is written as i, while "-5" and an empty value are
        // written as s.
        const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        if (value == "true" || value == "false")
            out << "b " << key << '\t' << (value == "true" ? "1" : "0") << '\n';
        else
            out << (number ? "i " : "s ") << key << '\t' << value << '\n';
    }
}

}  // namespace vorn::test
