#pragma once
// The app's named object cache: a memory part of objects with a cost, and a disk part of one
// file per key under <caches directory>/<name>, kept under a byte limit by dropping the least
// recently written files first. Servers keep responses in its memory part; the image cache
// keeps decoded images in both. Safe from any thread.

#include "kit/network/VNKNetworkTask.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMemoryDiskCache : public VNKObjectCache {
public:
    // Creates <cachesDirectory>/<name> when missing and counts the files a former run left there.
    VNKMemoryDiskCache(std::string name, const std::filesystem::path& cachesDirectory);

    const std::string& name() const { return name_; }
    const std::filesystem::path& diskDirectory() const { return directory_; }

    // Memory part. Nothing tells this process of memory pressure, so the part keeps itself under
    // a cost and a count budget, dropping what was used least recently.
    static constexpr uint64_t memoryCostBudget = 128ull * 1024 * 1024;
    static constexpr size_t memoryCountBudget = 2000;
    VNKResponseObject memoryObjectForKey(const std::string& key) const;
    // False, storing nothing, when the key already has an object or the object is null.
    bool addMemoryObjectForKey(VNKResponseObject object, const std::string& key, uint64_t cost);
    uint64_t memoryTotalCost() const;
    void removeAllMemoryObjects();

    // Disk part. Reads and writes are synchronous file operations.
    // `entry`, when given, receives a number naming the entry that was read (0 when the key had
    // none), so that a caller who finds its file unusable can drop that entry and no later one.
    std::optional<std::vector<uint8_t>> diskDataForKey(const std::string& key, uint64_t* entry = nullptr) const;
    // False, writing nothing, when the key already has a file or the data exceeds the limit.
    bool addDiskDataForKey(const std::vector<uint8_t>& data, const std::string& key);
    std::filesystem::path diskFileURLForKey(const std::string& key) const;
    bool diskHasFileForKey(const std::string& key) const;
    void removeDiskDataForKey(const std::string& key);
    // Removes the key's file only while it is still the entry `diskDataForKey` named.
    void removeDiskDataForKeyEntry(const std::string& key, uint64_t entry);
    uint64_t diskByteLimit() const;
    // 0 means no limit; a lower limit trims at once.
    void setDiskByteLimit(uint64_t limit);
    uint64_t diskByteCount() const;

    // VNKObjectCache: server responses live in the memory part, replacing what a key held.
    VNKResponseObject objectForKey(const std::string& key) override;
    void setObjectForKey(VNKResponseObject object, const std::string& key) override;

private:
    struct MemoryEntry {
        VNKResponseObject object;
        uint64_t cost = 0;
        std::list<std::string>::iterator use;  // place in memoryUse_
    };
    struct DiskEntry {
        uint64_t size = 0;
        uint64_t order = 0;  // write order; the lowest goes first when trimming
    };
    void storeMemoryLocked(const std::string& key, VNKResponseObject object, uint64_t cost);
    void trimMemoryLocked();
    void trimDiskLocked();
    void removeDiskEntryLocked(const std::string& fileName);

    const std::string name_;
    const std::filesystem::path directory_;

    mutable std::mutex memoryMutex_;
    std::map<std::string, MemoryEntry> memory_;
    mutable std::list<std::string> memoryUse_;  // keys, most recently used first
    uint64_t memoryCost_ = 0;

    mutable std::mutex diskMutex_;
    std::map<std::string, DiskEntry> disk_;  // by file name
    uint64_t diskBytes_ = 0;
    uint64_t diskLimit_ = 0;
    uint64_t nextOrder_ = 1;
};
