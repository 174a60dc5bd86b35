// GET /library/sections/1/all, the first page of 100 films in title order, through the running
// vorn-media-server over loopback (one kept-alive libcurl connection), at 1,000 and 100,000
// films. The floor is what the answer cannot do without: the same statements (count, ids,
// rows; captured in-process from the query layer for the same parameters and account) run
// through plain sqlite3, and the rows written as XML elements with escaped attributes.
// Prints per size both times and their ratio, and how the server's time grows with the section.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/library/SqliteBinding.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/serialization/MediaContainer.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServerProcessSupport.h"

using namespace vorn::server;

namespace {

constexpr int kPage = 100;
constexpr int kSection = 1;
constexpr int kAccount = 1;
const char* const kTarget = "/library/sections/1/all?type=1&sort=titleSort";

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One keep-alive connection to the program.
class Client {
public:
    explicit Client(int port) : curl_(curl_easy_init(), curl_easy_cleanup), base_("http://127.0.0.1:" + std::to_string(port)) {
        for (const char* header : {"X-Vorn-Container-Start: 0", "X-Vorn-Container-Size: 100", "X-Vorn-Account-ID: 1"})
            headers_ = curl_slist_append(headers_, header);
    }
    ~Client() { curl_slist_free_all(headers_); }
    long get(const std::string& target, std::string& body) {
        body.clear();
        CURL* curl = curl_.get();
        const std::string url = base_ + target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

private:
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
    std::string base_;
    curl_slist* headers_ = nullptr;
};

// The statements the layer runs for the listing, in order, and the values of the where fragment.
std::vector<std::string> captureStatements(SqlFragment& where) {
    Database db;
    std::map<std::string, std::string> parameters{{"type", "1"}, {"sort", "titleSort"}};
    const auto emitter = LibrarySection::buildQuerySQL(db, kSection, kAccount, parameters, "");
    where = emitter->getWhere();
    std::vector<std::string> statements;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) { statements.push_back(sql); });
    MediaContainer container;
    container.start = 0;
    container.size = kPage;
    QueryIdCache::clear();
    MetadataItem::findByQuery(db, container, 1, where, emitter->getOrderBy(), kAccount, false, emitter->getLimit(), "");
    databasetesting::setStatementObserverForTests({});
    if (statements.size() != 3 || container.children.size() != kPage) throw std::runtime_error("expected count, id and row statements");
    return statements;
}

void escapeInto(std::string& out, const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += text[i];
        }
    }
}

class Floor {
public:
    Floor(const std::string& file, const std::vector<std::string>& statements, const SqlFragment& where)
        : listing_(file, statements, where) {}

    // The answer's bytes.
    std::size_t page() {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"100\"";
        long long total = 0;
        std::vector<int> ids;
        std::size_t rows = 0;
        for (std::size_t s = 0; s < listing_.size(); ++s) {
            sqlite3_stmt* statement = listing_.start(s);
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                if (s == 0) {
                    total = sqlite3_column_int64(statement, 0);
                    xml += " totalSize=\"" + std::to_string(total) + "\">\n";
                } else if (s == 1) {
                    if (ids.size() < kPage) ids.push_back(sqlite3_column_int(statement, 0));
                } else {
                    xml += "<Video";
                    for (int c = 0; c < columns; ++c) {
                        if (sqlite3_column_type(statement, c) == SQLITE_NULL) continue;
                        xml += ' ';
                        xml += sqlite3_column_name(statement, c);
                        xml += "=\"";
                        escapeInto(xml, reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                   sqlite3_column_bytes(statement, c));
                        xml += '"';
                    }
                    xml += "/>\n";
                    ++rows;
                }
            }
        }
        xml += "</MediaContainer>\n";
        benchmark::DoNotOptimize(xml.data());
        if (rows < kPage) throw std::runtime_error("the floor loaded a wrong page");
        return xml.size();
    }

private:
    vorn::bench::CapturedListing listing_;
};

struct Figures {
    double serverMs = 0;
    double floorMs = 0;
    std::size_t serverBytes = 0;
    std::size_t floorBytes = 0;
};

std::map<int, Figures>& results() {
    static std::map<int, Figures> figures;
    return figures;
}

void BM_SectionFirstPageThroughServer(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    vorn::test::LibraryFixture fixture(VORN_GENERATED_SEED, vorn::test::LibraryFixtureOptions{items, kSection});
    SqlFragment where;
    const std::vector<std::string> statements = captureStatements(where);
    Floor floor(fixture.file(), statements, where);

    const int port = freePort();
    vorn::test::ServerProcess process(fixture.dataRoot(), VORN_SERVER_RESOURCES_DIR, port);
    if (!process.waitForLog("Started HTTP server successfully.", std::chrono::seconds(30))) {
        state.SkipWithError("the server did not start");
        return;
    }
    Client client(port);
    std::string body;
    for (int tries = 0; tries < 2000 && client.get("/library", body) != 200; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Warm both alike: the server's caches and page cache, and the floor's.
    for (int i = 0; i < 3; ++i) {
        if (client.get(kTarget, body) != 200) throw std::runtime_error("the listing failed");
        floor.page();
    }
    Figures& figures = results()[items];
    figures.serverBytes = body.size();

    double serverSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        client.get(kTarget, body);
        serverSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        figures.floorBytes = floor.page();
        floorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    figures.serverMs = serverSeconds * 1000.0 / iterations;
    figures.floorMs = floorSeconds * 1000.0 / iterations;
    state.counters["server_ms"] = figures.serverMs;
    state.counters["floor_ms"] = figures.floorMs;
    state.counters["server_to_floor"] = figures.serverMs / figures.floorMs;
}

}  // namespace

BENCHMARK(BM_SectionFirstPageThroughServer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(60);

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& figures = results();
    for (const auto& [items, f] : figures)
        std::printf("%7d films: server %.3f ms (%zu bytes), floor %.3f ms (%zu bytes), server/floor %.2f (target <= 2)\n", items,
                    f.serverMs, f.serverBytes, f.floorMs, f.floorBytes, f.serverMs / f.floorMs);
    if (figures.size() >= 2) {
        const Figures& small = figures.begin()->second;
        const Figures& large = figures.rbegin()->second;
        std::printf("server at %d / at %d films: %.2f (target <= 1.5); its own cost (server - floor) grows %.2fx; floor grows %.2fx\n",
                    figures.rbegin()->first, figures.begin()->first, large.serverMs / small.serverMs,
                    (large.serverMs - large.floorMs) / (small.serverMs - small.floorMs), large.floorMs / small.floorMs);
    }
    return 0;
}
