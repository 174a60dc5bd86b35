/*
 * Keeps objects in memory and bytes on disk as two independent halves, each with its own mutex; no
 * method takes both, so there is no lock order to keep. The memory half pairs a map with a list of
 * keys in order of use. The disk half answers from an index of file names, sizes and write order,
 * built from the folder at construction and updated with each store and removal. Methods ending in
 * Locked expect the caller to hold the mutex of their half.
 */
#include "kit/images/VNKMemoryDiskCache.h"
#include "platform/base/FileContents.h"

#include "kit/Foundation/StringAdditions.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Keys hold arbitrary text (URLs, option suffixes); a hash gives every key a safe, fixed file name.
std::string diskFileNameForKey(const std::string& key) { return vnk_sha1(key); }

// A SHA-1 in hex has 40 digits. Files with other names are neither counted nor trimmed.
bool isCacheFileName(const std::string& name) {
    return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// directory_ is built from the member name_, since the parameter has been moved from; name_ must
// stay declared first.
VNKMemoryDiskCache::VNKMemoryDiskCache(std::string name, const fs::path& cachesDirectory)
    : name_(std::move(name)), directory_(cachesDirectory / name_) {
    std::error_code ec;
    fs::create_directories(directory_, ec);
    if (ec) VN_LOG_ERROR("Unable to create the cache directory " + directory_.string() + ": " + ec.message());
    // Files of a former run count towards the limit, oldest first by modification time.
    std::vector<std::pair<fs::file_time_type, std::pair<std::string, uint64_t>>> found;
    // If the folder can't be opened the loop sees no entries, and the disk index starts empty.
    for (const auto& entry : fs::directory_iterator(directory_, ec)) {
        auto fileName = entry.path().filename().string();
        std::error_code statError;
        // A write the end of the process cut off; counted nowhere, it would stay for good.
        if (const std::string suffix = ".partial"; fileName.size() > suffix.size() && fileName.ends_with(suffix) &&
                                                   isCacheFileName(fileName.substr(0, fileName.size() - suffix.size()))) {
            fs::remove(entry.path(), statError);
            continue;
        }
        if (!entry.is_regular_file(statError) || !isCacheFileName(fileName)) continue;
        auto size = entry.file_size(statError);
        auto time = entry.last_write_time(statError);
        if (!statError) found.push_back({time, {fileName, size}});
    }
    std::sort(found.begin(), found.end());
    for (const auto& [time, file] : found) {
        // Three files found get orders 1, 2 and 3, and the next write gets 4. Order 0 is never
        // given out, so it can mean no entry. No trimming happens here, as the limit is still 0.
        disk_[file.first] = {file.second, nextOrder_++};
        diskBytes_ += file.second;
    }
}

VNKResponseObject VNKMemoryDiskCache::memoryObjectForKey(const std::string& key) const {
    std::lock_guard g(memoryMutex_);
    auto it = memory_.find(key);
    if (it == memory_.end()) return nullptr;
    // Moves the list node to the front without copying it, so the iterator stored in the entry
    // stays valid.
    memoryUse_.splice(memoryUse_.begin(), memoryUse_, it->second.use);
    return it->second.object;
}

bool VNKMemoryDiskCache::addMemoryObjectForKey(VNKResponseObject object, const std::string& key, uint64_t cost) {
    if (!object) return false;
    std::lock_guard g(memoryMutex_);
    if (memory_.count(key)) return false;
    storeMemoryLocked(key, std::move(object), cost);
    return true;
}

// The key must be absent: emplace would keep an old entry while the list gained a second node for
// the key.
void VNKMemoryDiskCache::storeMemoryLocked(const std::string& key, VNKResponseObject object, uint64_t cost) {
    memoryUse_.push_front(key);
    memory_.emplace(key, MemoryEntry{std::move(object), cost, memoryUse_.begin()});
    memoryCost_ += cost;
    trimMemoryLocked();
}

// Drops from the back of the list. With costs of 60, 50 and a new 40 MiB the total is 150, over
// 128, so the oldest goes and 90 remain.
void VNKMemoryDiskCache::trimMemoryLocked() {
    // The newest entry stays even when it alone is over the budget: its caller shows it next.
    while (memoryUse_.size() > 1 && (memoryCost_ > memoryCostBudget || memoryUse_.size() > memoryCountBudget)) {
        auto it = memory_.find(memoryUse_.back());
        memoryCost_ -= it->second.cost;
        memory_.erase(it);
        memoryUse_.pop_back();
    }
}

uint64_t VNKMemoryDiskCache::memoryTotalCost() const {
    std::lock_guard g(memoryMutex_);
    return memoryCost_;
}

void VNKMemoryDiskCache::removeAllMemoryObjects() {
    std::lock_guard g(memoryMutex_);
    memory_.clear();
    memoryUse_.clear();
    memoryCost_ = 0;
}

VNKResponseObject VNKMemoryDiskCache::objectForKey(const std::string& key) { return memoryObjectForKey(key); }

// A null object just removes what the key held.
void VNKMemoryDiskCache::setObjectForKey(VNKResponseObject object, const std::string& key) {
    std::lock_guard g(memoryMutex_);
    auto it = memory_.find(key);
    if (it != memory_.end()) {
        memoryCost_ -= it->second.cost;
        memoryUse_.erase(it->second.use);
        memory_.erase(it);
    }
    // Stored at cost 0, so responses count only towards the number of entries, though a costly
    // image can still push them out.
    if (object) storeMemoryLocked(key, std::move(object), 0);
}

// Takes no lock, so it can be called with diskMutex_ held. The path is given whether or not a file
// exists.
fs::path VNKMemoryDiskCache::diskFileURLForKey(const std::string& key) const { return directory_ / diskFileNameForKey(key); }

bool VNKMemoryDiskCache::diskHasFileForKey(const std::string& key) const {
    std::lock_guard g(diskMutex_);
    return disk_.count(diskFileNameForKey(key)) != 0;
}

std::optional<std::vector<uint8_t>> VNKMemoryDiskCache::diskDataForKey(const std::string& key, uint64_t* entry) const {
    std::lock_guard g(diskMutex_);
    auto found = disk_.find(diskFileNameForKey(key));
    // Set before the file is read, so a caller can drop an entry whose file proves unusable. The
    // lock stays held during the read, which keeps a trim from removing the file meanwhile.
    if (entry) *entry = found == disk_.end() ? 0 : found->second.order;
    if (found == disk_.end()) return std::nullopt;
    return platform::readFileBytes(diskFileURLForKey(key));
}

bool VNKMemoryDiskCache::addDiskDataForKey(const std::vector<uint8_t>& data, const std::string& key) {
    std::lock_guard g(diskMutex_);
    auto fileName = diskFileNameForKey(key);
    if (disk_.count(fileName)) return false;
    // A file that alone exceeds the limit would only push every other entry out before going itself.
    if (diskLimit_ != 0 && data.size() > diskLimit_) return false;
    // Written aside and renamed into place, so a reader or a crash never meets half a file.
    auto path = directory_ / fileName;
    auto partial = directory_ / (fileName + ".partial");
    // A cleaner of cache folders may have taken the folder since the launch; made again, the
    // cache goes on filling instead of failing every store until the next launch.
    std::error_code folderError;
    fs::create_directories(directory_, folderError);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // Stream errors stick, so this one check also catches a failed open or write.
        if (!out.flush()) {
            VN_LOG_ERROR("Unable to write cache file " + partial.string());
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) {
        VN_LOG_ERROR("Unable to write cache file " + path.string() + ": " + ec.message());
        fs::remove(partial, ec);
        return false;
    }
    // Indexed only after the rename, so a failed store leaves the counts alone. The new file has
    // the highest order and fits the limit by itself, so trimming removes older ones first and
    // never reaches it.
    disk_[fileName] = {data.size(), nextOrder_++};
    diskBytes_ += data.size();
    trimDiskLocked();
    return true;
}

void VNKMemoryDiskCache::removeDiskDataForKey(const std::string& key) {
    std::lock_guard g(diskMutex_);
    removeDiskEntryLocked(diskFileNameForKey(key));
}

void VNKMemoryDiskCache::removeDiskDataForKeyEntry(const std::string& key, uint64_t entry) {
    std::lock_guard g(diskMutex_);
    auto fileName = diskFileNameForKey(key);
    auto found = disk_.find(fileName);
    // If entry 7 was read and the key has since been rewritten as entry 9, a call with 7 leaves
    // the new file alone.
    if (entry == 0 || found == disk_.end() || found->second.order != entry) return;
    removeDiskEntryLocked(fileName);
}

uint64_t VNKMemoryDiskCache::diskByteLimit() const {
    std::lock_guard g(diskMutex_);
    return diskLimit_;
}

void VNKMemoryDiskCache::setDiskByteLimit(uint64_t limit) {
    std::lock_guard g(diskMutex_);
    diskLimit_ = limit;
    trimDiskLocked();
}

uint64_t VNKMemoryDiskCache::diskByteCount() const {
    std::lock_guard g(diskMutex_);
    return diskBytes_;
}

// With a limit of 100 and files of 40, 30 and 50 in write order, the total of 120 drops the 40 and
// stops at 80.
void VNKMemoryDiskCache::trimDiskLocked() {
    if (diskLimit_ == 0) return;
    while (diskBytes_ > diskLimit_ && !disk_.empty()) {
        auto oldest =
            std::min_element(disk_.begin(), disk_.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        removeDiskEntryLocked(oldest->first);
    }
}

void VNKMemoryDiskCache::removeDiskEntryLocked(const std::string& fileName) {
    auto it = disk_.find(fileName);
    if (it == disk_.end()) return;
    std::error_code ec;
    // A file already gone is no obstacle: its entry and size are dropped all the same.
    fs::remove(directory_ / fileName, ec);
    diskBytes_ -= it->second.size;
    // Comes last because trimDiskLocked passes the map's own key as fileName, and the reference
    // dies with the entry.
    disk_.erase(it);
}
