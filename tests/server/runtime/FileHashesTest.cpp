// The part file hashes against an independent computation: the sha1sum tool for the digests and
// the subtitle-lookup hash summed here word by word.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "server/runtime/FileHashes.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

namespace {

std::string sha1sum(const std::string& bytes) {
    TempDir dir{"vorn-sha1sum"};
    const std::string file = dir.path + "/data";
    std::ofstream(file, std::ios::binary) << bytes;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(("sha1sum '" + file + "'").c_str(), "r"), pclose);
    std::array<char, 41> digest{};
    if (!pipe || !fgets(digest.data(), static_cast<int>(digest.size()), pipe.get())) return "sha1sum failed";
    return digest.data();
}

uint64_t wordSum(const std::string& block) {
    uint64_t sum = 0;
    for (std::size_t at = 0; at + 8 <= block.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, block.data() + at, 8);  // little-endian machine
        sum += word;
    }
    return sum;
}

// While set, reads of files below this folder give at most a few kilobytes and every other one is
// interrupted before it reads anything, as reads of a network share or a user-space file system
// may be.
struct ChoppedReads {
    explicit ChoppedReads(const std::string& folder) : folder(std::filesystem::canonical(folder).string() + "/") { below = this; }
    ~ChoppedReads() { below = nullptr; }
    ChoppedReads(const ChoppedReads&) = delete;
    ChoppedReads& operator=(const ChoppedReads&) = delete;
    static inline std::atomic<ChoppedReads*> below{nullptr};
    std::string folder;
    std::atomic<unsigned> calls{0};
};

bool isBelow(int fd, const std::string& folder) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return length > 0 && std::string_view(path, size_t(length)).starts_with(folder);
}

}  // namespace

}  // namespace vorn::test

// Every read of this program passes here; only those ChoppedReads names are cut.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = [] {
        void* found = ::dlsym(RTLD_NEXT, "read");
        Read call = nullptr;
        std::memcpy(&call, &found, sizeof call);
        return call;
    }();
    vorn::test::ChoppedReads* chopped = vorn::test::ChoppedReads::below.load();
    if (!chopped || !vorn::test::isBelow(fd, chopped->folder)) return real(fd, buffer, count);
    if (chopped->calls++ % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return real(fd, buffer, std::min<size_t>(count, 3000));
}

namespace vorn::test {

TEST(FileHashes, MatchAnIndependentComputation) {
    TempDir dir{"vorn-filehashes"};
    for (std::size_t size :
         {std::size_t{0}, std::size_t{7}, std::size_t{100}, std::size_t{65536}, std::size_t{100000}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
        const std::string file = dir.path + "/part" + std::to_string(size);
        std::ofstream(file, std::ios::binary) << bytes;

        std::string bogohash = "x", subtitleHash = "x";
        server::computeFileHashes(file, bogohash, subtitleHash);
        const std::string first = bytes.substr(0, 65536);
        if (size < 65536) {
            // A tiny file keeps the size and the digest of its only block, and has no subtitle hash.
            EXPECT_EQ(bogohash, std::to_string(size) + sha1sum(first));
            EXPECT_EQ(subtitleHash, "");
            continue;
        }
        const std::string last = bytes.substr(size - 65536);
        EXPECT_EQ(bogohash, sha1sum(std::to_string(size) + sha1sum(first) + sha1sum(last)));
        char expected[17];
        std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(size + wordSum(first) + wordSum(last)));
        EXPECT_EQ(subtitleHash, expected);
    }

    std::string bogohash = "x", subtitleHash = "x";
    server::computeFileHashes(dir.path + "/missing", bogohash, subtitleHash);
    EXPECT_EQ(bogohash + subtitleHash, "");
    EXPECT_THROW(server::computeFileHashes(dir.path, bogohash, subtitleHash), std::runtime_error);
}

// The hashes name the file's bytes, not the way its file system hands them out.
TEST(FileHashes, ReadsCutShortOrInterruptedHashTheWholeBlocks) {
    TempDir dir{"vorn-filehashes-chopped"};
    for (std::size_t size : {std::size_t{10000}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
        const std::string file = dir.path + "/part" + std::to_string(size);
        std::ofstream(file, std::ios::binary) << bytes;
        std::string bogohash, subtitleHash;
        server::computeFileHashes(file, bogohash, subtitleHash);

        std::string choppedBogohash, choppedSubtitleHash;
        {
            ChoppedReads chopped(dir.path);
            EXPECT_NO_THROW(server::computeFileHashes(file, choppedBogohash, choppedSubtitleHash));
        }
        EXPECT_EQ(choppedBogohash, bogohash);
        EXPECT_EQ(choppedSubtitleHash, subtitleHash);
    }
}

// A part whose file is a pipe, a device or a folder has no content to identify: refused at once,
// where opening the pipe would wait for a writer and a device would be hashed as if it were media.
TEST(FileHashes, RefuseAnythingButARegularFile) {
    TempDir dir{"vorn-filehashes-special"};
    const std::string pipe = dir.path + "/pipe.mkv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string device = dir.path + "/zero.mkv";
    std::filesystem::create_symlink("/dev/zero", device);
    for (const std::string& path : {pipe, device, dir.path}) {
        std::string bogohash, subtitleHash;
        EXPECT_THROW(server::computeFileHashes(path, bogohash, subtitleHash), std::runtime_error) << path;
        EXPECT_EQ(bogohash + subtitleHash, "") << path;
    }
}

}  // namespace vorn::test
