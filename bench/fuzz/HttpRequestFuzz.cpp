// The bytes a peer sends to the embedded server's socket, cut into reads, read request after request as a connection does:
// head, filters, body, range and capabilities. Nothing may crash or overflow, and how the bytes are cut must not change what is read.

#include "server/http/AuthenticationFilter.h"
#include "server/http/ByteRange.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServer.h"
#include "server/http/RequestHandlerRegistry.h"
#include "server/http/RequestReader.h"
#include "server/runtime/Log.h"

#include <stdlib.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace {

using namespace vorn::server;

class OneAccount : public AccountDirectory {
public:
    std::optional<AccountCredentials> find(int id) override {
        if (id != 1) return std::nullopt;
        return AccountCredentials{1, "owner", "5e884898da28047151d0e56f8dc6292773603d0d"};
    }
    std::optional<AccountCredentials> findByName(const std::string& name) override {
        if (strcasecmp(name.c_str(), "owner") != 0) return std::nullopt;
        return find(1);
    }
};

// Spooled bodies go to a folder of this run's own, removed when the program ends.
struct Scratch {
    std::string folder;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-http-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            folder = pattern;
            setenv("TMPDIR", folder.c_str(), 1);
            setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", folder.c_str(), 1);
        }
        // Hostile requests are logged on purpose; the lines are formatted and dropped.
        setLogSinkForTests([](int, const std::string&) {});
        // Fixed preferences: no store is read, and no interface list decides what is local.
        setHttpPreferenceReader([](const std::string& key) -> std::optional<std::string> {
            if (key == "allowedNetworks") return std::string("10.0.0.0/8,192.168.1.0/255.255.255.0");
            return std::nullopt;
        });
    }
    ~Scratch() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const char* const kRemotes[] = {"127.0.0.1", "::1", "192.168.1.20", "::ffff:10.1.2.3", "172.16.0.9", "fe80::1"};
const int64_t kSizes[] = {-1, 0, 1, 100, 1 << 20, INT64_MAX};

void readWhole(HttpRequest& request, const RequestEndpoints& endpoints) {
    request.prepare(&endpoints);
    (void)request.strictRanges();
    (void)request.hasToken();
    (void)request.getClientVersion();
    (void)request.clientOffersProtocol("http-live-streaming");
    (void)request.clientPlatformName();
    (void)request.getIntParameter("X-Vorn-Container-Size", 0);
    RangeAsked asked = RangeAsked::of(request);
    for (int64_t size : kSizes) {
        for (int flags = 0; flags < 4; ++flags) {
            ByteRange range = resolveByteRange(asked, size, flags & 1, flags & 2);
            if (range.status == 206 && size >= 0 && (range.start < 0 || range.length < 0 || range.start + range.length > size)) abort();
        }
    }
}

// Reads the bytes in reads of readSize as a connection does, and tells what it read: each request, each refusal.
std::string readAll(const char* bytes, size_t length, size_t readSize, const RequestEndpoints& endpoints) {
    OneAccount accounts;
    auto directory = std::shared_ptr<AccountDirectory>(&accounts, [](AccountDirectory*) {});
    AuthenticationFilter filter(directory);
    std::vector<SecurityFilter*> filters{&filter};
    RequestHandlerRegistry registry;

    RequestReaderLimits limits;
    limits.maxHeaderBlock = 8 * 1024;
    limits.maxBodyInMemory = 64 * 1024;
    limits.maxSpooledBody = 64 * 1024;
    limits.pauseBeforeBody = true;
    RequestReader reader(limits);
    HttpRequest request;
    std::string pending;
    std::string story;
    size_t offset = 0;
    // Every round takes a read or consumes bytes of those pending, so the rounds are bounded.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        if (offset < length) {
            size_t take = std::min(readSize, length - offset);
            pending.append(bytes + offset, take);
            offset += take;
        } else if (pending.empty()) {
            break;
        }
        size_t consumed = 0;
        RequestReader::Result result = reader.feed(request, pending.data(), pending.size(), consumed);
        if (consumed > pending.size()) abort();
        pending.erase(0, consumed);
        if (result == RequestReader::Result::more) {
            if (offset >= length) break;
            continue;
        }
        if (result == RequestReader::Result::head) {
            HttpRequest head = request;
            head.prepare(&endpoints);
            uint64_t routeLimit = UINT64_MAX;
            HttpReplyPtr refusal;
            try {
                refusal = HttpServer::checkRequestHead(registry, filters, head, routeLimit);
                if (refusal) filter.filterReply(head, refusal);
            } catch (const std::exception&) {
                refusal = HttpReply::create(500);
            }
            if (refusal) {
                story += "refused " + std::to_string(refusal->status) + "\n";
                break;
            }
            reader.limitBody(routeLimit);
            continue;
        }
        if (result != RequestReader::Result::complete) {
            story += "bad " + std::to_string(static_cast<int>(result)) + "\n";
            break;
        }
        story += request.method + " " + request.uri + " " + std::to_string(request.headers.size()) + " " + request.content + " " +
                 std::to_string(reader.spooledByteCount()) + "\n";
        readWhole(request, endpoints);
        request.reset();
        reader.reset();
    }
    request.reset();
    return story;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    if (size < 2) return 0;
    // The first byte picks the peer and how the bytes arrive: reads of a few bytes, or one read.
    const size_t readSize = (data[0] & 0x0F) == 0 ? size : (data[0] & 0x0F);
    RequestEndpoints endpoints{kRemotes[(data[0] >> 4) % std::size(kRemotes)], "192.168.1.5", 32400, true};
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const std::string split = readAll(bytes, length, readSize, endpoints);
    // How the bytes were cut into reads must not change what was read, save for the old websocket handshake, whose key
    // is only what came with its head.
    std::string lower(bytes, length);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (readSize < length && lower.find("sec-websocket-key1") == std::string::npos && readAll(bytes, length, length, endpoints) != split)
        abort();
    return 0;
}
