// A content controller filling every page of a 10,000-film section from the running
// vorn-media-server over loopback: the first page with the total, then the placeholders page by
// page (50 items a page, as the controller pages by default), each page parsed into model
// objects and put in place on the main run loop. The floor makes the same GETs with bare libcurl
// (the same range, identity and encoding headers, one reused connection) and parses each answer with
// libxml2, keeping nothing. Prints both times and ratio = floor / kit (target >= 0.7).
// BM_PageIntoObjects maps one real page into its container over and over, without the network:
// run alone under callgrind it counts what building a page's objects costs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/content/VNKPathBrowseController.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/UDPSocket.h"
#include "platform/runtime/Runtime.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/support/LibraryServer.h"

namespace {

constexpr int kItems = 10000;
constexpr uint64_t kPageSize = 50;
const char* const kPath = "/library/sections/1/all";
constexpr std::chrono::seconds kLimit{300};

int freePort() {
    // The program binds TCP; a port free for a UDP probe on loopback is rarely taken for TCP.
    platform::net::UDPSocket probe([](const std::string&, const std::string&, uint16_t) {});
    if (probe.bind("127.0.0.1", 0)) throw std::runtime_error("no free loopback port");
    return probe.localPort();
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The bare floor: GETs on one kept-alive connection, each answer parsed and walked by libxml2.
class Floor {
public:
    // The body of one page as the server sends it.
    std::string body(size_t start) {
        page(start);
        return body_;
    }

    Floor(int port, std::vector<std::string> identity, bool encoded)
        : curl_(curl_easy_init(), curl_easy_cleanup),
          url_("http://127.0.0.1:" + std::to_string(port) + kPath),
          identity_(std::move(identity)),
          encoded_(encoded) {}

    // Every page of `total` items; the items parsed.
    size_t fill(size_t total) {
        size_t items = 0;
        for (size_t start = 0; start < total; start += kPageSize) items += page(start);
        return items;
    }

private:
    size_t page(size_t start) {
        curl_slist* headers = nullptr;
        for (const auto& h : identity_) headers = curl_slist_append(headers, h.c_str());
        headers = curl_slist_append(headers, ("X-Vorn-Container-Start: " + std::to_string(start)).c_str());
        headers = curl_slist_append(headers, ("X-Vorn-Container-Size: " + std::to_string(kPageSize)).c_str());
        body_.clear();
        CURL* curl = curl_.get();
        curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        // The kit's session sends no Accept-Encoding unless a request names one, and its content
        // requests do not: the floor that the ratio uses asks the same, so that the server does the
        // same work for both. The compressed floor is printed beside it for comparison.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, encoded_ ? "" : nullptr);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
        const CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) throw std::runtime_error("the floor's GET failed");
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
            xmlReadMemory(body_.data(), static_cast<int>(body_.size()), "page.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
        if (!doc) throw std::runtime_error("the floor's page did not parse");
        size_t items = 0;
        for (xmlNode* child = xmlDocGetRootElement(doc.get())->children; child; child = child->next)
            items += child->type == XML_ELEMENT_NODE;
        return items;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
    std::string url_;
    std::vector<std::string> identity_;
    bool encoded_;
    std::string body_;
};

// The kit's side: a server device on the program's port, as the e2e tests reach it.
class KitSide : public vorn::test::ServerTest {
public:
    explicit KitSide(int port) {
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier(port), "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        server_ = std::dynamic_pointer_cast<VNKServerDevice>(device);
        if (!server_) throw std::runtime_error("no server device");
        server_->connectionManager()->addConnectionWithDescriptor(vorn::test::vornDescriptor("127.0.0.1", port, false));
        servers_.push_back(server_);
        source_ = server_->defaultContentSource();
    }
    ~KitSide() override {
        source_.reset();
        server_.reset();
        servers_.clear();
    }
    void TestBody() override {}

    // The headers every request of the kit carries, as "Name: value" lines.
    std::vector<std::string> identityHeaders() const {
        std::vector<std::string> lines;
        for (const auto* dictionary : {&identity_, &advertising_})
            for (const auto& key : dictionary->allKeys()) lines.push_back(key + ": " + dictionary->objectForKey(key).stringValue());
        lines.push_back("X-Vorn-Token: " + token_);
        return lines;
    }
    const std::shared_ptr<VNKServerContentSource>& source() const { return source_; }

    // Every page into a new controller; the number of real items it then holds.
    size_t fill() {
        auto controller = vn::make<VNKPathBrowseController>(source_, kPath);
        controller->setPageSize(kPageSize);
        auto delegate = std::make_shared<vorn::test::RecordingContentDelegate>();
        controller->setDelegate(delegate);
        controller->loadContent();
        auto& loop = platform::dispatch::RunLoop::main();
        if (!loop.runUntil([&] { return delegate->finishes > 0 && !controller->isLoadingContent(); }, kLimit))
            throw std::runtime_error("the first page did not come (" + std::to_string(delegate->finishes) + " finished, " +
                                     std::to_string(delegate->errors.size()) + " errors: " +
                                     (delegate->errors.empty() || !delegate->errors[0] ? "" : delegate->errors[0]->description()) + ")");
        auto container = controller->container();
        if (!container) throw std::runtime_error("no container");
        const uint64_t total = container->numberOfChildren();
        controller->loadMetadataForPlaceholdersInSectionRange(0, {0, total});
        if (!loop.runUntil([&] { return !controller->isLoadingContent() && placeholdersIn(*controller->container()) == 0; }, kLimit))
            throw std::runtime_error("the pages did not all come");
        return total - placeholdersIn(*controller->container());
    }

private:
    std::string identifier(int port) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        std::string body;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_perform(curl.get());
        const std::string id = vorn::test::XmlAnswer(body).value("/MediaContainer/@machineIdentifier");
        if (id.empty()) throw std::runtime_error("the root names no machine identifier");
        sources_->tokens[id] = token_;
        return id;
    }
    static size_t placeholdersIn(const VNKContainer& container) {
        size_t n = 0;
        for (auto& child : container.allChildren()) {
            auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
            n += !item || item->isPlaceholder();
        }
        return n;
    }

    const std::string token_ = "bench-token-1";
    platform::foundation::Dictionary identity_ = sources_->HTTPHeaderDictionary();
    platform::foundation::Dictionary advertising_ = sources_->advertisingHTTPHeaderDictionary();
    std::shared_ptr<VNKServerDevice> server_;
    std::shared_ptr<VNKServerContentSource> source_;
};

struct Figures {
    double kitMs = 0;
    double floorMs = 0;
    double compressedFloorMs = 0;  // the same floor asking for compressed answers
    size_t items = 0;
    int rounds = 0;
    bool selected = false;  // false when a filter left the paging out
};

Figures& figures() {
    static Figures f;
    return f;
}

// The embedded server over a fixture section of `items` films on a free port; null, with the run
// skipped, when it does not start.
std::unique_ptr<vorn::test::LibraryServer> startServer(size_t items, int port, benchmark::State& state) {
    vorn::test::LibraryFixtureOptions options;
    options.items = items;
    auto server = std::make_unique<vorn::test::LibraryServer>(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port, options);
    if (server->waitUntilStarted(std::chrono::seconds(60))) return server;
    state.SkipWithError("the server did not start");
    return nullptr;
}

void BM_ContentPagingTenThousand(benchmark::State& state) {
    figures().selected = true;
    const int port = freePort();
    auto server = startServer(kItems, port, state);
    if (!server) return;
    KitSide kit(port);
    Floor floor(port, kit.identityHeaders(), false);
    Floor compressedFloor(port, kit.identityHeaders(), true);
    // Warm both alike: the server's caches, the page cache and both connections.
    const size_t warmKit = kit.fill();
    const size_t warmFloor = floor.fill(kItems);
    const size_t warmCompressed = compressedFloor.fill(kItems);
    if (warmKit != kItems || warmFloor != kItems || warmCompressed != kItems) {
        state.SkipWithError(
            ("a side did not load every item: kit " + std::to_string(warmKit) + ", floor " + std::to_string(warmFloor)).c_str());
        return;
    }
    Figures& f = figures();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        f.items = kit.fill();
        f.kitMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        floor.fill(kItems);
        f.floorMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        compressedFloor.fill(kItems);
        f.compressedFloorMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++f.rounds;
    }
    state.counters["kit_ms"] = f.kitMs / f.rounds;
    state.counters["floor_ms"] = f.floorMs / f.rounds;
    state.counters["ratio"] = f.floorMs / f.kitMs;
}

// As a page's answer is read: parsed, mapped, stamped, then let go. Kept out of line so that
// callgrind can count it alone (--toggle-collect='*mapPageIntoObjects*').
[[gnu::noinline]] size_t mapPageIntoObjects(const std::string& body, const platform::foundation::URL& URL,
                                            const std::shared_ptr<VNKServerContentSource>& source) {
    auto document = platform::foundation::XMLDocument::documentWithXMLString(body);
    auto container = VNKContainerResponseSerializer::containerFromXMLDocumentURL(document, URL, source);
    if (!container) return 0;
    container->setParameters(platform::foundation::Dictionary());
    container->setPath(std::string(kPath));
    container->updateParentReferencesForAllChildObjects();
    container->setContentSource(source);
    return container->numberOfChildren();
}

void BM_PageIntoObjects(benchmark::State& state) {
    // A page of films is alike in any section size: a small one starts quickly, under callgrind too.
    const int port = freePort();
    auto server = startServer(2 * kPageSize, port, state);
    if (!server) return;
    KitSide kit(port);
    const std::string body = Floor(port, kit.identityHeaders(), false).body(kPageSize);
    const auto URL = platform::foundation::URL::URLWithString("http://127.0.0.1:" + std::to_string(port) + kPath);
    size_t items = 0;
    for (auto _ : state) items += mapPageIntoObjects(body, *URL, kit.source());
    if (items != kPageSize * state.iterations()) state.SkipWithError("the page did not map");
    state.counters["items_a_page"] = static_cast<double>(items) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_ContentPagingTenThousand)->Unit(benchmark::kMillisecond)->Iterations(5);
// A fixed count, so that instruction counts of two builds compare.
BENCHMARK(BM_PageIntoObjects)->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
    // This thread runs the main run loop the kit answers on.
    platform::runtime::Runtime::load();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Figures& f = figures();
    if (!f.selected) return 0;
    if (f.rounds == 0) return 1;
    const double pages = static_cast<double>((kItems + kPageSize - 1) / kPageSize);
    std::printf("%d items in %.0f pages of %llu: kit %.1f ms (%.3f ms a page), floor %.1f ms (%.3f ms a page)\n", kItems, pages,
                static_cast<unsigned long long>(kPageSize), f.kitMs / f.rounds, f.kitMs / f.rounds / pages, f.floorMs / f.rounds,
                f.floorMs / f.rounds / pages);
    std::printf("compressed floor %.1f ms (%.2f of the kit's time)\n", f.compressedFloorMs / f.rounds, f.compressedFloorMs / f.kitMs);
    std::printf("ratio=%.2f (floor / kit, target >= 0.7)\n", f.floorMs / f.kitMs);
    return 0;
}
