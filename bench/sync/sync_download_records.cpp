// Holds the download records of a large section's parts the way a first sync does (one record a
// part, each looked up before it is stored), opens the file again the way the next launch does
// (as a file of an earlier release, whose records have no media row beside their values yet),
// then removes the records the way deleting the section's media does (the records of each media
// row, found by its id). Checks that every record was found and prints the time of each phase.
//   bench_sync_download_records [--quick]   (2,000 and 20,000 parts; --quick: 1,000 and 10,000)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kit/sync/VNKSyncMetadataManager.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/log/LogFacility.h"

namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Ids as the remapping hands them out for a server's block.
constexpr int64_t kBlock = 268435456;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void run(const std::string& folder, int parts) {
    const auto path = folder + "/records-" + std::to_string(parts) + ".db";
    auto manager = VNKSyncMetadataManager::initWithPath(path);
    if (!manager) throw std::runtime_error("cannot open " + path);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < parts; ++i) {
        const int64_t partID = kBlock + i, mediaID = kBlock + i;
        Dictionary values{{"media_item_id", Value(std::to_string(mediaID))}, {"size", Value("1000000")}};
        if (!manager->addDownloadTaskRecordForServerIdentifier("key", "/library/parts/" + std::to_string(partID) + "/file.mp4", partID,
                                                               "media_parts", values, "server-1"))
            throw std::runtime_error("record not stored");
    }
    const double added = millisecondsSince(start);
    // Printed at once: a slow removal must not hide how long the adding took.
    std::printf("parts=%d add_ms=%.0f\n", parts, added);
    std::fflush(stdout);

    manager.reset();
    // As a file written before the records kept their media row beside their values: the open
    // fills it in for every record.
    if (auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(path))
        queue->inDatabase(
            [](platform::data::Database& db) { db.executeUpdate("UPDATE VNKSyncDownloadTaskRecord SET mediaItemID = NULL"); });
    start = std::chrono::steady_clock::now();
    manager = VNKSyncMetadataManager::initWithPath(path);
    if (!manager) throw std::runtime_error("cannot open " + path + " again");
    const double opened = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    size_t removed = 0;
    for (int i = 0; i < parts; ++i) {
        for (auto& record : manager->downloadTaskRecordsForMediaPartsWithMediaItemID(kBlock + i)) {
            manager->removeDownloadTaskRecord(record);
            ++removed;
        }
    }
    const double deleted = millisecondsSince(start);
    if (removed != size_t(parts) || !manager->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading).empty())
        throw std::runtime_error("records left");
    benchmark::DoNotOptimize(removed);
    std::printf("parts=%d open_ms=%.0f remove_ms=%.0f\n", parts, opened, deleted);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) quick |= std::strcmp(argv[i], "--quick") == 0;
    platform::log::LogFacility::shared().setLevelMask(platform::log::LogFlagError | platform::log::LogFlagWarning);
    char pattern[] = "/tmp/vorn-syncrecords-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = pattern;
    try {
        const int smaller = quick ? 1000 : 2000;
        for (int parts : {smaller, smaller * 10}) run(folder, parts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sync_download_records: %s\n", e.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
