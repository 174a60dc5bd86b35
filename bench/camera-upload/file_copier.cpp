// The camera roll's chunked copier against a plain 128 KiB read/write loop: both copy the same
// source file into the same folder, in the same run, alternately, each timed until its copy is
// on the disk, and both copies are checked by SHA-256. Prints the best time of each and ratio=<plain seconds / copier seconds>, so 1.0 is
// as fast as the plain loop and 0.7 is the floor the copier must keep.
//
//   bench_file_copier [--quick] [--dir <folder>]     (1 GiB; --quick: 64 MiB)

#include "kit/camera-upload/VNKFileCopier.h"
#include "platform/runtime/Runtime.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string sha256OfFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<unsigned char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) EVP_DigestUpdate(context, buffer.data(), size_t(n));
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

bool writeSource(const fs::path& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::mt19937_64 random(45);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t written = 0; written < size;) {
        for (auto& word : block) word = random();
        size_t piece = size_t(std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t)));
        if (::write(fd, block.data(), piece) != ssize_t(piece)) {
            ::close(fd);
            return false;
        }
        written += piece;
    }
    ::close(fd);
    return true;
}

bool plainCopy(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(128 * 1024);
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer.data(), size_t(n)) == n;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

bool copierCopy(const std::shared_ptr<VNKFileCopier>& copier, const fs::path& from, const fs::path& to) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> result;
    copier->copyFileAtPathToPath(from.string(), to.string(), [&](std::optional<std::string> path) {
        std::lock_guard lock(m);
        result = std::move(path);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return result.has_value();
}

// Flushes a finished copy to the disk, so a copy is not timed by the page cache alone.
bool flush(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Gives a written copy's pages back, so the next copy finds as much free memory as this one did
// and neither pays for reclaiming the other's cache.
void dropCache(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Each copy starts with nothing dirty in the page cache, so neither pays for the other's
// write-back, and ends once its file is on the disk.
double seconds(const std::function<bool()>& work, const fs::path& output, bool& ok) {
    ::sync();
    auto start = std::chrono::steady_clock::now();
    ok = work() && flush(output) && ok;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dropCache(output);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    platform::runtime::Runtime::load();
    bool quick = false;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
    }
    const uint64_t size = quick ? (uint64_t(64) << 20) : (uint64_t(1) << 30);
    const int rounds = quick ? 4 : 3;
    dir /= "vorn-bench-file-copier-" + std::to_string(::getpid());
    fs::create_directories(dir);
    auto source = dir / "source", plainOut = dir / "plain", copierOut = dir / "copier";
    if (!writeSource(source, size)) {
        std::fprintf(stderr, "could not write the source file in %s\n", dir.c_str());
        fs::remove_all(dir);
        return 1;
    }
    const std::string expected = sha256OfFile(source);
    auto copier = VNKFileCopier::create();

    bool ok = true;
    double bestPlain = 1e300, bestCopier = 1e300;
    for (int round = 0; round < rounds && ok; ++round) {
        fs::remove(plainOut);
        fs::remove(copierOut);
        // The order alternates, so neither side always runs on a disk the other just filled.
        auto plain = [&] { bestPlain = std::min(bestPlain, seconds([&] { return plainCopy(source, plainOut); }, plainOut, ok)); };
        auto chunked = [&] {
            bestCopier = std::min(bestCopier, seconds([&] { return copierCopy(copier, source, copierOut); }, copierOut, ok));
        };
        if (round % 2 == 0) {
            plain();
            chunked();
        } else {
            chunked();
            plain();
        }
        ok = ok && sha256OfFile(plainOut) == expected && sha256OfFile(copierOut) == expected;
    }
    fs::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "a copy failed or does not match its source\n");
        return 1;
    }
    double mib = double(size) / (1 << 20);
    std::printf("bytes=%llu rounds=%d\n", static_cast<unsigned long long>(size), rounds);
    std::printf("plain_128k: %.3f s (%.0f MiB/s)\n", bestPlain, mib / bestPlain);
    std::printf("file_copier: %.3f s (%.0f MiB/s)\n", bestCopier, mib / bestCopier);
    std::printf("sha256=%s (both copies)\n", expected.c_str());
    std::printf("ratio=%.2f\n", bestPlain / bestCopier);
    return 0;
}
