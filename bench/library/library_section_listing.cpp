// GET /library/sections/1/all, the first page of 100 films, through the running
// vorn-media-server over loopback (one kept-alive libcurl connection), at 1,000, 10,000 and
// 100,000 films: sorted by title and by date added, each with and without a genre and a year
// filter. The floor is what the answer cannot do without: the statements the query layer runs
// for a repeated first page (captured in-process for the same parameters and account) run
// through plain sqlite3, and the rows written as XML elements with escaped attributes.
// Prints per size and listing both times, and how the server's time grows with the section.
// With VORN_BENCH_ANSWERS_DIR set, the first, second and a later page of every listing are
// written there as "<films>-<listing>-<start>.xml", so that two builds' answers can be compared.
// With VORN_BENCH_SERVE_SECONDS=N (at most 600) the program of the largest size stays up N
// seconds after its figures, its port and targets printed, for a load tool to drive.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The request header "X-Vorn-Container-Size: 100" in Client and the size="100" that Floor::page
// writes repeat this number as text, so a new page size has to be changed in all three places. The
// same holds for kSection in the request targets and kAccount in the account header.
constexpr int kPage = 100;
constexpr int kSection = 1;
constexpr int kAccount = 1;

// One listing: its query parameters and the same as a request target.
struct Listing {
    const char* name;
    std::map<std::string, std::string> parameters;
    const char* target;
};

// The two forms of a query must say the same thing: the floor's statements come from parameters,
// the server's answer from target. The key "year>" therefore appears percent-encoded in the
// target, as year%3E=2005. The name is the key in results(), part of the counter name and part of
// the answer file's name, so it has to be unique.
const std::vector<Listing>& listings() {
    static const std::vector<Listing> all = {
        {"title", {{"type", "1"}, {"sort", "titleSort"}}, "/library/sections/1/all?type=1&sort=titleSort"},
        {"added", {{"type", "1"}, {"sort", "addedAt:desc"}}, "/library/sections/1/all?type=1&sort=addedAt:desc"},
        {"title-filtered",
         {{"type", "1"}, {"genre", "4,5"}, {"year>", "2005"}, {"sort", "titleSort"}},
         "/library/sections/1/all?type=1&genre=4,5&year%3E=2005&sort=titleSort"},
        {"added-filtered",
         {{"type", "1"}, {"genre", "4,5"}, {"year>", "2005"}, {"sort", "addedAt:desc"}},
         "/library/sections/1/all?type=1&genre=4,5&year%3E=2005&sort=addedAt:desc"},
    };
    return all;
}

// Binds to port 0, which the zeroed address holds, so the kernel picks a free port that
// getsockname then reads back. The socket is closed before returning because the server process
// has to bind that number itself.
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

// libcurl may call this several times for one body, so it appends. Returning anything other than
// size * count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One keep-alive connection to the program.
class Client {
public:
    explicit Client(int port) : curl_(curl_easy_init(), curl_easy_cleanup), base_("http://127.0.0.1:" + std::to_string(port)) {
        // These headers are the same for every request; get copies them and adds the page start.
        for (const char* header : {"X-Vorn-Container-Size: 100", "X-Vorn-Account-ID: 1"}) headers_ = curl_slist_append(headers_, header);
    }
    ~Client() {
        curl_slist_free_all(headers_);
        curl_slist_free_all(paged_);
    }
    // Returns the HTTP status, or 0 when the transfer itself failed, so callers that compare with
    // 200 catch both cases. The body is emptied first and holds only this answer. Reusing the one
    // easy handle is what keeps the connection alive between calls.
    long get(const std::string& target, std::string& body, int start = 0) {
        body.clear();
        // The header list is rebuilt only when the start changes, so repeated requests for one
        // page do no list work inside the timed loop. libcurl does not copy the list, so paged_
        // has to stay allocated until the transfer is over.
        if (start != pagedStart_) {
            curl_slist_free_all(paged_);
            paged_ = nullptr;
            for (curl_slist* header = headers_; header; header = header->next) paged_ = curl_slist_append(paged_, header->data);
            paged_ = curl_slist_append(paged_, ("X-Vorn-Container-Start: " + std::to_string(start)).c_str());
            pagedStart_ = start;
        }
        CURL* curl = curl_.get();
        const std::string url = base_ + target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        // Keeps a proxy set in the environment from being used for the loopback requests.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, paged_);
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
    curl_slist* paged_ = nullptr;
    // No page starts at -1, so the first get always builds paged_.
    int pagedStart_ = -1;
};

// The statements the layer runs for a repeated first page of the listing, in order, and the
// values of the where fragment.
std::vector<std::string> captureStatements(const Listing& listing, SqlFragment& where) {
    Database db;
    std::map<std::string, std::string> parameters = listing.parameters;
    const auto emitter = LibrarySection::buildQuerySQL(db, kSection, kAccount, parameters, "");
    where = emitter->getWhere();
    std::vector<std::string> statements;
    // Both runs are observed, but the list is cleared at the start of each, so only the second
    // run's statements are returned: those of a repeated page, not of a first request.
    for (int run = 0; run < 2; ++run) {
        statements.clear();
        databasetesting::setStatementObserverForTests([&](const std::string& sql) { statements.push_back(sql); });
        MediaContainer container;
        container.start = 0;
        container.size = kPage;
        MetadataItem::findByQuery(db, container, 1, where, emitter->getOrderBy(), kAccount, false, emitter->getLimit(), "");
        // The observer holds a reference to the local `statements`, so it is removed before the
        // function can return or throw on the size check.
        databasetesting::setStatementObserverForTests({});
        // Every listing, the filtered ones included, must match at least 100 films even at the
        // smallest size, or the benchmark stops here.
        if (container.children.size() != kPage) throw std::runtime_error("the layer loaded a wrong page");
    }
    return statements;
}

// Works by length rather than to a terminator, so a length of 0 never reads the text. An
// apostrophe passes unchanged because the attributes are written in double quotes. For example, A
// & "B" becomes A &amp; &quot;B&quot;.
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

// Replays the captured statements in their captured order and builds the XML as it steps through
// the rows. kinds_ runs parallel to the statements: kinds_[s] says what to do with the rows of
// statement s.
class Floor {
public:
    Floor(const std::string& file, const std::vector<std::string>& statements, const SqlFragment& where)
        : listing_(file, statements, where) {
        for (const std::string& sql : statements)
            kinds_.push_back(sql.rfind("select count(", 0) == 0                       ? Count
                             : sql.rfind("select distinct metadata_items.id", 0) == 0 ? Ids
                                                                                      : Rows);
    }

    // The answer's bytes.
    std::size_t page() {
        // The opening tag is left unfinished here; the count statement adds totalSize and closes
        // it. The XML is well formed only if the count comes before the statements that yield
        // films.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"100\"";
        long long total = 0;
        std::vector<int> ids;
        std::size_t rows = 0;
        for (std::size_t s = 0; s < listing_.size(); ++s) {
            sqlite3_stmt* statement = listing_.start(s);
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                if (kinds_[s] == Count) {
                    total = sqlite3_column_int64(statement, 0);
                    xml += " totalSize=\"" + std::to_string(total) + "\">\n";
                } else if (kinds_[s] == Ids) {
                    // Only the first 100 ids are kept, but the loop still steps through every row,
                    // so the floor includes the cost of reading the whole id list.
                    if (ids.size() < kPage) ids.push_back(sqlite3_column_int(statement, 0));
                } else {
                    xml += "<Video";
                    for (int c = 0; c < columns; ++c) {
                        // A null column gives no attribute at all, which differs from an empty
                        // string, written as name="".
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
        // Rows are summed over all statements of this kind, so only a total below 100 is an error.
        if (rows < kPage) throw std::runtime_error("the floor loaded a wrong page");
        return xml.size();
    }

private:
    enum Kind { Count, Ids, Rows };
    vorn::bench::CapturedListing listing_;
    std::vector<Kind> kinds_;
};

// The times are means per iteration in milliseconds; the sizes are those of one answer.
struct Figures {
    double serverMs = 0;
    double floorMs = 0;
    std::size_t serverBytes = 0;
    std::size_t floorBytes = 0;
};

// By listing, then by number of films.
std::map<std::string, std::map<int, Figures>>& results() {
    static std::map<std::string, std::map<int, Figures>> figures;
    return figures;
}

// Does nothing unless the variable is set. The directory must already exist, since fopen does not
// create it. A title listing of 1,000 films from start 50 goes to "1000-title-50.xml".
void writeAnswer(int items, const Listing& listing, int start, const std::string& body) {
    const char* directory = std::getenv("VORN_BENCH_ANSWERS_DIR");
    if (!directory) return;
    const std::string path =
        std::string(directory) + "/" + std::to_string(items) + "-" + listing.name + "-" + std::to_string(start) + ".xml";
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file || std::fwrite(body.data(), 1, body.size(), file.get()) != body.size()) throw std::runtime_error("cannot write " + path);
}

void BM_SectionFirstPageThroughServer(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    // Declared first so that it is destroyed last, after the floors and the server process that
    // were given its file and data root.
    vorn::test::LibraryFixture fixture(VORN_GENERATED_SEED, vorn::test::LibraryFixtureOptions{items, kSection});
    std::vector<std::unique_ptr<Floor>> floors;
    for (const Listing& listing : listings()) {
        SqlFragment where;
        const std::vector<std::string> statements = captureStatements(listing, where);
        floors.push_back(std::make_unique<Floor>(fixture.file(), statements, where));
    }

    const int port = freePort();
    vorn::test::ServerProcess process(fixture.dataRoot(), VORN_SERVER_RESOURCES_DIR, port);
    if (!process.waitForLog("Started HTTP server successfully.", std::chrono::seconds(30))) {
        state.SkipWithError("the server did not start");
        return;
    }
    Client client(port);
    std::string body;
    // Up to 2,000 tries with 10 ms between them, so about 20 s plus the requests' own time.
    // Running out is not reported here: the first listing request below then throws.
    for (int tries = 0; tries < 2000 && client.get("/library", body) != 200; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The answers to compare across builds: later pages come from the id list the first stored.
    for (const Listing& listing : listings()) {
        // The third start grows with the section: 50, 500 and 5,000 for the three sizes. At 1,000
        // films it overlaps the first page. For any start but 0 the first page is requested again
        // just before.
        for (int start : {0, kPage, items / 20}) {
            if (client.get(listing.target, body, 0) != 200 || (start != 0 && client.get(listing.target, body, start) != 200))
                throw std::runtime_error(std::string("the listing failed: ") + listing.target);
            writeAnswer(items, listing, start, body);
        }
    }
    // Warm both alike: the server's caches and page cache, and the floor's.
    for (std::size_t l = 0; l < listings().size(); ++l) {
        for (int i = 0; i < 3; ++i) {
            if (client.get(listings()[l].target, body) != 200) throw std::runtime_error("the listing failed");
            floors[l]->page();
        }
        results()[listings()[l].name][items].serverBytes = body.size();
    }

    std::vector<double> serverSeconds(listings().size()), floorSeconds(listings().size());
    // Server and floor take turns within each iteration, so drift in the machine's speed falls on
    // both. Each side is timed by its own clock readings because the benchmark's own time covers
    // all listings and both sides together.
    for (auto _ : state) {
        for (std::size_t l = 0; l < listings().size(); ++l) {
            auto start = std::chrono::steady_clock::now();
            client.get(listings()[l].target, body);
            serverSeconds[l] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            start = std::chrono::steady_clock::now();
            results()[listings()[l].name][items].floorBytes = floors[l]->page();
            floorSeconds[l] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (const char* serve = std::getenv("VORN_BENCH_SERVE_SECONDS"); serve && items == 100000) {
        // Clamped to 0 to 600: "900" gives 600, while "-5" or text that is not a number gives 0.
        // The server stays up because `process` is still in scope during the sleep.
        const int seconds = std::min(600, std::max(0, std::atoi(serve)));
        std::printf(
            "serving %d films on 127.0.0.1:%d for %d s, e.g. %s (pages by X-Vorn-Container-Start/-Size, account by "
            "X-Vorn-Account-ID)\n",
            items, port, seconds, listings()[0].target);
        // Without the flush a piped stdout could hold the port back until after the sleep, when it
        // is of no use to a load tool.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    const double iterations = static_cast<double>(state.iterations());
    for (std::size_t l = 0; l < listings().size(); ++l) {
        Figures& figures = results()[listings()[l].name][items];
        // Total seconds become the mean in milliseconds: 0.05 s over 20 iterations is 0.05 * 1000
        // / 20 = 2.5 ms.
        figures.serverMs = serverSeconds[l] * 1000.0 / iterations;
        figures.floorMs = floorSeconds[l] * 1000.0 / iterations;
        state.counters[std::string(listings()[l].name) + "_ms"] = figures.serverMs;
    }
}

}  // namespace

// With a fixed count the library does not call the function again and again to find one, which
// would build the fixture and start the server each time.
BENCHMARK(BM_SectionFirstPageThroughServer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, sizes] : results()) {
        for (const auto& [items, f] : sizes)
            std::printf("%-15s %7d films: server %8.3f ms (%zu bytes), floor %8.3f ms (%zu bytes), server/floor %.2f\n", name.c_str(),
                        items, f.serverMs, f.serverBytes, f.floorMs, f.floorBytes, f.serverMs / f.floorMs);
        // Growth needs two sizes; a run filtered down to one prints only the lines above. The
        // target is just printed: 4 ms growing to 6 ms shows 1.50, and a ratio above 2 does not
        // change the exit code.
        if (sizes.size() >= 2) {
            const Figures& small = sizes.begin()->second;
            const Figures& large = sizes.rbegin()->second;
            std::printf("%-15s server at %d / at %d films: %.2f (target <= 2); floor grows %.2fx\n", name.c_str(), sizes.rbegin()->first,
                        sizes.begin()->first, large.serverMs / small.serverMs, large.floorMs / small.floorMs);
        }
    }
    return 0;
}
