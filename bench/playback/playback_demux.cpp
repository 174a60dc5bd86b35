// Reading every packet of a direct-play part: a file of about 100 MB made at start, served by
// vorn-media-server on loopback as /library/parts/<id>/file.mp4. Bare libavformat reads it with
// its own HTTP; the player stand-in reads the same URL through its libcurl path (Range requests,
// no bandwidth limit), once with its reader alone and once as a real-time item reading ahead.
// Prints the rates (best of five alternating runs), the CPU time the bench's own threads spent on
// each reader (least of the runs) and the item's ratio, which should reach 0.8.
// An argument naming one reader ("bare", "reader" or "item") runs that one alone, five times, for
// a profiler to watch; VORN_BENCH_DEMUX_FILE names a file made before to use instead of a new one.
extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/av/MediaReader.h"
#include "platform/av/PlayerItem.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/MediaPartServer.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// CPU time of every thread of this process (the server runs in its own), in seconds: on a busy
// machine a steadier measure of what a reader costs than the time it takes.
// The page faults too: on a virtual machine a page's first touch may cost more than its copy.
std::pair<double, int64_t> processCPUSecondsAndFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), int64_t(usage.ru_minflt)};
}

struct Reading {
    double seconds = 0;
    double cpuSeconds = 0;
    int64_t pageFaults = 0;
    double openSeconds = 0;  // until the streams were known (the item: until it was ready to play)
    int64_t packets = 0;
    int64_t packetBytes = 0;
};

Reading bareLibavformat(const std::string& url) {
    Reading r;
    auto start = std::chrono::steady_clock::now();
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "http,tcp", 0);
    if (avformat_open_input(&context, url.c_str(), nullptr, &options) < 0) {
        av_dict_free(&options);
        return r;
    }
    av_dict_free(&options);
    avformat_find_stream_info(context, nullptr);
    r.openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        ++r.packets;
        r.packetBytes += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

Reading standIn(const std::string& url) {
    Reading r;
    auto start = std::chrono::steady_clock::now();
    platform::av::MediaReaderOptions options;
    options.decodeFirstVideoFrame = false;
    platform::av::MediaReader reader(url, options);
    if (reader.open()) return r;
    r.openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t size = 0;
    while (reader.readPacket(&size)) {
        ++r.packets;
        r.packetBytes += size;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

// A player item reading ahead in real time without a forward limit, until all of it is loaded.
Reading standInItem(const std::string& url) {
    using namespace platform::av;
    Reading r;
    auto start = std::chrono::steady_clock::now();
    MediaScript script;
    script.realTime = true;
    SimulatedMedia::script(url, script);
    auto item = PlayerItem::create(URLAsset::create(url));
    auto& loop = platform::dispatch::RunLoop::main();
    loop.runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }, std::chrono::seconds(300));
    r.openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool done = loop.runUntil([&] { return item->status() == PlayerItemStatus::Failed || item->isPlaybackBufferFull(); },
                              std::chrono::seconds(300));
    if (!done || item->status() != PlayerItemStatus::ReadyToPlay) {
        auto error = item->error();
        std::fprintf(stderr, "bench_playback_demux: the item %s: %s\n", done ? "failed" : "did not finish",
                     error ? error->localizedDescription().c_str() : "");
        return r;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.packets = 1;  // read to the end; the reader's own run counts the packets
    return r;
}

// Alternating runs, so that a busy machine weighs on every reader alike; the best of each.
std::vector<Reading> bestOfAlternating(const std::vector<std::function<Reading()>>& readers, int only) {
    std::vector<Reading> best(readers.size());
    for (int run = 0; run < 5; ++run) {
        for (size_t i = 0; i < readers.size(); ++i) {
            if (only >= 0 && int(i) != only) continue;
            auto [cpu, faults] = processCPUSecondsAndFaults();
            auto r = readers[i]();
            auto [cpuAfter, faultsAfter] = processCPUSecondsAndFaults();
            r.cpuSeconds = cpuAfter - cpu;
            r.pageFaults = faultsAfter - faults;
            if (r.packets == 0) {
                std::fprintf(stderr, "bench_playback_demux: reader %zu of run %d read nothing\n", i + 1, run + 1);
                return std::vector<Reading>(readers.size(), r);
            }
            if (best[i].packets == 0 || r.seconds < best[i].seconds) best[i] = r;
            best[i].cpuSeconds = best[i].cpuSeconds > 0 ? std::min(best[i].cpuSeconds, r.cpuSeconds) : r.cpuSeconds;
            best[i].pageFaults = best[i].pageFaults > 0 ? std::min(best[i].pageFaults, r.pageFaults) : r.pageFaults;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int only = -1;
    if (argc > 1) {
        const std::string names[] = {"bare", "reader", "item"};
        for (int i = 0; i < 3; ++i)
            if (names[i] == argv[1]) only = i;
        if (only < 0) {
            std::fprintf(stderr, "usage: %s [bare|reader|item]\n", argv[0]);
            return 2;
        }
    }
    platform::runtime::Runtime::load();  // this thread runs the main run loop
    av_log_set_level(AV_LOG_ERROR);
    auto folder = std::filesystem::temp_directory_path() / ("vorn-bench-playback-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto file = folder / "big.mp4";
    auto command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 60 -c:v mpeg4 -q:v 1 "
        "-fflags +bitexact -flags:v +bitexact '" +
        file.string() + "'";
    // Runs under a profiler can reuse a file made before rather than make one each time.
    if (const char* made = std::getenv("VORN_BENCH_DEMUX_FILE"); made && std::filesystem::exists(made)) {
        command = "cp '" + std::string(made) + "' '" + file.string() + "'";
    }
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_playback_demux: ffmpeg could not make the media file\n");
        return 1;
    }
    double megabytes = double(std::filesystem::file_size(file)) / 1e6;
    int status = 0;
    {
        vorn::test::MediaPartServer server(file);
        if (!server.ready()) {
            std::fprintf(stderr, "bench_playback_demux: the server did not start: %s\n", server.error().c_str());
            status = 1;
        } else {
            auto url = server.partURL();
            auto best = bestOfAlternating(
                {[&] { return bareLibavformat(url); }, [&] { return standIn(url); }, [&] { return standInItem(url); }}, only);
            const auto &bare = best[0], &reader = best[1], &item = best[2];
            if (only >= 0) {
                if (best[only].packets == 0)
                    status = 1;
                else
                    std::printf("%s: %.1f MB/s, %.1f ms CPU, %lld faults (open after %.1f ms)\n", argv[1], megabytes / best[only].seconds,
                                best[only].cpuSeconds * 1000, (long long)best[only].pageFaults, best[only].openSeconds * 1000);
            } else if (bare.packets == 0 || reader.packets == 0 || item.packets == 0 || bare.packets != reader.packets) {
                std::fprintf(stderr, "bench_playback_demux: packets differ or a read failed (bare %lld, stand-in %lld)\n",
                             (long long)bare.packets, (long long)reader.packets);
                status = 1;
            } else {
                double bareRate = megabytes / bare.seconds;
                std::printf("file: %.1f MB, %lld packets\n", megabytes, (long long)bare.packets);
                std::printf("bare libavformat (own http):    %8.1f MB/s  %5.1f ms CPU %6lld faults  (streams known after %.1f ms)\n",
                            bareRate, bare.cpuSeconds * 1000, (long long)bare.pageFaults, bare.openSeconds * 1000);
                std::printf("stand-in reader (libcurl):      %8.1f MB/s  %5.1f ms CPU %6lld faults  (%.2f; open after %.1f ms)\n",
                            megabytes / reader.seconds, reader.cpuSeconds * 1000, (long long)reader.pageFaults,
                            bare.seconds / reader.seconds, reader.openSeconds * 1000);
                std::printf("stand-in item reading ahead:    %8.1f MB/s  %5.1f ms CPU %6lld faults  (ready to play after %.1f ms)\n",
                            megabytes / item.seconds, item.cpuSeconds * 1000, (long long)item.pageFaults, item.openSeconds * 1000);
                std::printf("ratio item/bare:                %8.2f (target >= 0.80)\n", bare.seconds / item.seconds);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
