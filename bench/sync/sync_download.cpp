// Synced parts through the whole download path against the curl command line: a loopback media
// server lists 8 parts in its change stream; the sync engine reads the stream, enqueues the
// parts, transfers them (4 at a time) and lands them in the sync storage. Then the curl program
// fetches the same URLs from the same server (--parallel --parallel-max 4), in the same run.
// Every landed and fetched file is checked by SHA-256 against its source.
// Prints both times and ratio=<curl seconds / engine seconds>; 0.8 is the floor.
//
//   bench_sync_download [--quick]     (8 parts of 128 MiB; --quick: 8 parts of 16 MiB)

#include "platform/foundation/Digest.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/SyncEngineWorld.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vorn::test;

namespace {

// Parts 30 to 37. The source names, the change stream, the curl URLs and the checks all derive
// their ids from these two.
constexpr int kParts = 8;
constexpr int64_t kFirstPart = 30;

// Reads the whole file into memory. A file that cannot be opened reads as no bytes, so it shows up
// as a digest mismatch and not as an error.
std::vector<uint8_t> digestOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::foundation::sha256(bytes);
}

// Fills the file from a linear congruential generator whose state runs on across chunks. Each part
// has its own seed, so parts swapped on the way fail the digest check.
void writeSource(const fs::path& path, size_t size, uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    uint32_t state = seed;
    for (size_t written = 0; written < size; written += chunk.size()) {
        for (auto& byte : chunk) {
            state = state * 1103515245u + 12345u;
            // The top byte is used because the low bits of such a generator repeat after short
            // cycles.
            byte = char(state >> 24);
        }
        out.write(chunk.data(), std::streamsize(std::min(chunk.size(), size - written)));
    }
}

// Change i+1 adds item 10+i with media 20+i and part 30+i.
std::string changesAfter(int64_t changestamp, size_t partSize) {
    std::string xml;
    int count = 0;
    for (int i = 0; i < kParts; ++i) {
        // Changes the client already has are left out: after changestamp 3 it gets changes 4 to 8,
        // with size 5, and after 8 an empty container.
        if (i + 1 <= changestamp) continue;
        ++count;
        const auto item = std::to_string(10 + i), media = std::to_string(20 + i), part = std::to_string(kFirstPart + i);
        // The three Adds of a change refer to each other: part 33 names media 23, which names item
        // 13. The part's meta:key is the path that serve answers with the file.
        xml += "<Change changestamp=\"" + std::to_string(i + 1) + "\"><Add id=\"" + item +
               "\" meta:table=\"metadata_items\" title=\"Part " + part + "\" metadata_type=\"1\" meta:syncItemID=\"42\"/><Add id=\"" +
               media + "\" meta:table=\"media_items\" metadata_item_id=\"" + item + "\"/><Add id=\"" + part +
               "\" meta:table=\"media_parts\" media_item_id=\"" + media + "\" size=\"" + std::to_string(partSize) +
               "\" meta:key=\"/library/parts/" + part + "/file.mp4\"/></Change>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MediaContainer size=\"" + std::to_string(count) + "\">" + xml + "</MediaContainer>";
}

// The media server: its root, the change stream, the parts from disk, and an empty container
// for everything else.
void serve(httplib::Server& server, const fs::path& sources, size_t partSize) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<MediaContainer size=\"0\" machineIdentifier=\"server-1\" version=\"1.40.0.0\"/>", "text/xml");
    });
    server.Get("/sync/client-1/package", [partSize](const httplib::Request& request, httplib::Response& response) {
        // This stream deletes nothing, so a request for deletions alone gets an empty container.
        if (request.has_param("onlyDeletes")) return response.set_content("<MediaContainer size=\"0\"/>", "text/xml");
        // A request without a changestamp reads as 0 and gets all eight changes.
        response.set_content(changesAfter(std::atoll(request.get_param_value("changestamp").c_str()), partSize), "text/xml");
    });
    server.Get(R"(/library/parts/(\d+)/file\.mp4)", [sources, partSize](const httplib::Request& request, httplib::Response& response) {
        // Each request opens its own stream, so parallel transfers do not move each other's read
        // position. The shared pointer lets the copyable provider below hold the file open until
        // the response is done.
        auto file = std::make_shared<std::ifstream>(sources / (std::string(request.matches[1]) + ".mp4"), std::ios::binary);
        if (!*file) {
            response.status = 404;
            return;
        }
        // Called again with a growing offset until the whole length is sent, at most 256 KiB a
        // time: 64 calls for a 16 MiB part. The seek to offset also lets a Range request start in
        // the middle.
        response.set_content_provider(partSize, "video/mp4", [file](size_t offset, size_t length, httplib::DataSink& sink) {
            std::vector<char> chunk(std::min<size_t>(length, 256 * 1024));
            file->seekg(std::streamoff(offset));
            file->read(chunk.data(), std::streamsize(chunk.size()));
            return sink.write(chunk.data(), size_t(file->gcount()));
        });
    });
    auto empty = [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<MediaContainer size=\"0\"/>", "text/xml");
    };
    // Handlers are tried in the order they were added, so this one must come after the three above
    // or it would answer for them.
    server.Get(".*", empty);
    server.Put(".*", empty);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) quick |= std::strcmp(argv[i], "--quick") == 0;
    // The shift turns MiB into bytes: 16 becomes 16,777,216.
    const size_t partSize = size_t(quick ? 16 : 128) << 20;
    platform::runtime::Runtime::load();
    platform::log::LogFacility::shared().setLevelMask(platform::log::LogLevelMaskDefault);

    // Not const, because mkdtemp writes the name it chose over the X characters.
    std::string pattern = (fs::temp_directory_path() / "bench-sync-download-XXXXXX").string();
    const fs::path work = ::mkdtemp(pattern.data());
    const fs::path sources = work / "sources", fetched = work / "curl", sandbox = work / "sandbox";
    fs::create_directories(sources);
    fs::create_directories(fetched);
    fs::create_directories(sandbox);
    fs::copy_file(VORN_GENERATED_SEED, sandbox / "library.db");
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < kParts; ++i) {
        const auto source = sources / (std::to_string(kFirstPart + i) + ".mp4");
        writeSource(source, partSize, uint32_t(i + 1));
        expected.push_back(digestOf(source));
    }

    httplib::Server server;
    serve(server, sources, partSize);
    // Binding before the thread starts makes the port known here, for the engine's world and the
    // curl URLs.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });
    int result = 0;
    {
        SyncEngineWorld world;
        if (auto failure = world.start(sandbox.string(), port, std::chrono::seconds(60)); !failure.empty()) {
            std::fprintf(stderr, "bench_sync_download: %s\n", failure.c_str());
            result = 1;
        } else {
            // The engine's time covers reading the change stream and landing the files as well as
            // the transfers; curl's covers starting the program and the transfers.
            const auto start = std::chrono::steady_clock::now();
            world.engine->syncAfterRefreshingSyncListRefreshServers(true, false);
            bool finished = platform::dispatch::RunLoop::main().runUntil(
                [&] {
                    // The files are checked first because an engine that has not yet begun could
                    // also be idle with no jobs. Idleness is still required after that, so the
                    // clock runs until the engine has finished its own work.
                    for (int i = 0; i < kParts; ++i)
                        if (!fs::exists(world.partFile(kFirstPart + i))) return false;
                    return world.engine->isIdle() && world.engine->downloadJobs().numberOfDownloadJobs() == 0;
                },
                std::chrono::minutes(20));
            const double engineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

            // With --fail an HTTP error such as 404 counts as a failure instead of having its body
            // saved as the part.
            std::string command = "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 4";
            for (int i = 0; i < kParts; ++i) {
                const auto part = std::to_string(kFirstPart + i);
                command += " -o '" + (fetched / (part + ".mp4")).string() + "' http://127.0.0.1:" + std::to_string(port) +
                           "/library/parts/" + part + "/file.mp4";
            }
            const auto curlStart = std::chrono::steady_clock::now();
            const int curlStatus = std::system(command.c_str());
            const double curlSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - curlStart).count();

            // Counts up to 16, two files for each part. The hashing comes after both clocks have
            // stopped.
            int wrong = 0;
            for (int i = 0; i < kParts; ++i) {
                const auto part = std::to_string(kFirstPart + i);
                wrong += digestOf(world.partFile(kFirstPart + i)) != expected[i];
                wrong += digestOf(fetched / (part + ".mp4")) != expected[i];
            }
            std::printf("parts=%d part_mib=%zu%s\n", kParts, partSize >> 20, quick ? " (quick: smaller parts)" : "");
            std::printf("engine_s=%.3f curl_s=%.3f engine_mib_per_s=%.1f curl_mib_per_s=%.1f\n", engineSeconds, curlSeconds,
                        double(kParts * (partSize >> 20)) / engineSeconds, double(kParts * (partSize >> 20)) / curlSeconds);
            // After a timeout the times above are still printed, but no ratio, since it would
            // compare an unfinished run.
            if (!finished || curlStatus != 0 || wrong != 0) {
                std::fprintf(stderr, "bench_sync_download: finished=%d curl=%d digest mismatches=%d\n", int(finished), curlStatus, wrong);
                result = 1;
            } else {
                // With 1.0 s for curl and 1.25 s for the engine this prints 0.80. A ratio under
                // the floor does not change the exit status.
                std::printf("ratio=%.2f\n", curlSeconds / engineSeconds);
            }
            // The empty block waits its turn on the save queue, so saves queued earlier are done
            // before the folder is removed.
            world.transfers->saveQueue()->sync([] {});
        }
        // Reached after a failed start too: stop ends the listening loop, without which join would
        // wait forever, and a thread left unjoined would terminate the program when destroyed.
        server.stop();
        listening.join();
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    platform::log::LogFacility::shared().flush();
    // _Exit does not flush stdio buffers, so results printed to a pipe or file would be lost
    // without this.
    std::fflush(nullptr);
    // The kit's worker pools may still run: the program ends without static destructors.
    std::_Exit(result);
}
