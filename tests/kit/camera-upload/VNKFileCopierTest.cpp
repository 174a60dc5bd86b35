#include "kit/camera-upload/VNKFileCopier.h"
#include "tests/support/CameraRollFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using vorn::test::readFile;

namespace {

// Waits for the one completion of a copy and counts any further call.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    std::optional<std::string> result;
    VNKFileCopier::Completion completion() {
        return [this](std::optional<std::string> path) {
            std::lock_guard lock(m);
            ++calls;
            result = std::move(path);
            cv.notify_all();
        };
    }
    std::optional<std::string> wait() {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls > 0; }));
        return result;
    }
};

struct CountingDelegate : VNKFileCopierDelegate {
    std::atomic<int> asked{0};
    int stopAt = -1;  // the ask that answers NO
    std::optional<bool> fileCopierShouldContinueCopyingFileToPath(VNKFileCopier&, const std::string&) override { return asked++ != stopAt; }
};

class VNKFileCopierTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vorn-copier-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        copier = VNKFileCopier::create();
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::shared_ptr<const std::vector<uint8_t>> bytes(size_t n) {
        auto data = std::make_shared<std::vector<uint8_t>>(n);
        for (size_t i = 0; i < n; ++i) (*data)[i] = uint8_t(i * 31 + 7);
        return data;
    }
    fs::path dir;
    std::shared_ptr<VNKFileCopier> copier;
};

TEST_F(VNKFileCopierTest, CopiesDataAndFilesFromAnOffset) {
    auto data = bytes(200000);
    Waiter a;
    copier->copyDataFromByteOffsetToPath(data, 1000, (dir / "a").string(), a.completion());
    EXPECT_EQ(a.wait(), (dir / "a").string());
    EXPECT_EQ(readFile(dir / "a"), std::string(data->begin() + 1000, data->end()));
    EXPECT_EQ(fs::status(dir / "a").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    Waiter b;
    copier->copyFileAtPathToPathFromByteOffset((dir / "a").string(), (dir / "b").string(), 70000, b.completion());
    EXPECT_EQ(b.wait(), (dir / "b").string());
    EXPECT_EQ(readFile(dir / "b"), std::string(data->begin() + 71000, data->end()));

    Waiter c;  // an offset equal to the size gives an empty file
    copier->copyFileAtPathToPathFromByteOffset((dir / "b").string(), (dir / "c").string(), fs::file_size(dir / "b"), c.completion());
    EXPECT_TRUE(c.wait());
    EXPECT_EQ(fs::file_size(dir / "c"), 0u);
}

TEST_F(VNKFileCopierTest, PreChecksFailWithoutTouchingTheDestination) {
    std::ofstream(dir / "exists") << "keep";
    fs::create_symlink(dir / "target", dir / "link");
    struct Case {
        const char* name;
        size_t size;
        uint64_t offset;
        const char* destination;
        uint64_t freeSpace;
    } cases[] = {
        {"existing file", 10, 0, "exists", UINT64_MAX},
        {"dangling link", 10, 0, "link", UINT64_MAX},
        {"offset past end", 10, 11, "x1", UINT64_MAX},
        {"empty data", 0, 0, "x2", UINT64_MAX},
        {"whole input compared with free space", 10, 5, "x3", 9},
    };
    for (const auto& c : cases) {
        copier->setFreeSpaceProvider([&](const std::string&) { return std::optional<uint64_t>(c.freeSpace); });
        Waiter w;
        copier->copyDataFromByteOffsetToPath(bytes(c.size), c.offset, (dir / c.destination).string(), w.completion());
        EXPECT_FALSE(w.wait()) << c.name;
    }
    EXPECT_EQ(readFile(dir / "exists"), "keep");
    EXPECT_FALSE(fs::exists(dir / "target"));
    for (const char* name : {"x1", "x2", "x3"}) EXPECT_FALSE(fs::exists(dir / name)) << name;

    Waiter missing;
    copier->copyFileAtPathToPath((dir / "nope").string(), (dir / "y").string(), missing.completion());
    EXPECT_FALSE(missing.wait());
}

TEST_F(VNKFileCopierTest, DelegateIsAskedEveryIntervalAndCanStop) {
    struct Case {
        size_t size;
        int asks;  // index 0, then every interval-th of the chunk indices
    } cases[] = {{6553599, 101}, {6553600, 101}, {13107200, 101}, {100, 2}};
    int n = 0;
    for (const auto& c : cases) {
        auto delegate = std::make_shared<CountingDelegate>();
        copier->setCopierDelegate(delegate);
        Waiter w;
        copier->copyDataToPath(bytes(c.size), (dir / std::to_string(n++)).string(), w.completion());
        EXPECT_TRUE(w.wait()) << c.size;
        EXPECT_EQ(delegate->asked, c.asks) << c.size;
    }
    for (int stopAt : {0, 3}) {
        auto delegate = std::make_shared<CountingDelegate>();
        delegate->stopAt = stopAt;
        copier->setCopierDelegate(delegate);
        Waiter w;
        auto path = dir / ("stopped" + std::to_string(stopAt));
        copier->copyDataToPath(bytes(1000000), path.string(), w.completion());
        EXPECT_FALSE(w.wait());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(w.calls, 1);
    }
}

TEST_F(VNKFileCopierTest, AReadErrorRemovesThePartialFileAndCompletesOnce) {
    fs::create_directories(dir / "src");  // opens, then every read fails
    Waiter w;
    copier->copyFileAtPathToPath((dir / "src").string(), (dir / "out").string(), w.completion());
    EXPECT_FALSE(w.wait());
    EXPECT_FALSE(fs::exists(dir / "out"));
    Waiter after;  // the queues are idle again and nothing calls twice
    copier->copyDataToPath(bytes(10), (dir / "after").string(), after.completion());
    EXPECT_TRUE(after.wait());
    EXPECT_EQ(w.calls, 1);
}

// The source is cut short between the size read and the copy: what is left must not pass for the
// whole range.
TEST_F(VNKFileCopierTest, ASourceCutShortUnderTheCopyFailsAndLeavesNoFile) {
    struct ChangingDelegate : VNKFileCopierDelegate {
        std::function<void()> change;
        std::optional<bool> fileCopierShouldContinueCopyingFileToPath(VNKFileCopier&, const std::string&) override {
            if (auto once = std::exchange(change, nullptr)) once();
            return true;
        }
    };
    auto data = bytes(300000);
    const std::string whole(data->begin(), data->end());
    struct Case {
        const char* name;
        size_t sizeWhenCopied;
    } cases[] = {{"emptied", 0}, {"cut before the offset", 500}, {"cut inside the range", 150000}};
    for (const auto& c : cases) {
        auto source = dir / (std::string("src-") + c.name);
        auto out = dir / (std::string("out-") + c.name);
        std::ofstream(source, std::ios::binary) << whole;
        auto delegate = std::make_shared<ChangingDelegate>();
        // Asked first on the loop's queue, after the size was read and before any byte is.
        delegate->change = [source, size = c.sizeWhenCopied] { fs::resize_file(source, size); };
        copier->setCopierDelegate(delegate);
        Waiter w;
        copier->copyFileAtPathToPathFromByteOffset(source.string(), out.string(), 1000, w.completion());
        EXPECT_FALSE(w.wait()) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_EQ(w.calls, 1) << c.name;
    }
}

}  // namespace

namespace {

// A pipe would hold the copy's queue in open() until some writer came, and a device never ends:
// neither has the size the copy is measured by, so neither is read at all.
TEST_F(VNKFileCopierTest, OnlyARegularFileIsCopied) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    for (const char* name : {"pipe", "zero"}) {
        auto delegate = std::make_shared<CountingDelegate>();
        delegate->stopAt = 64;  // bounds the copy of an endless source to 4 MiB
        copier->setCopierDelegate(delegate);
        Waiter w;
        auto out = dir / (std::string("out-") + name);
        copier->copyFileAtPathToPath((dir / name).string(), out.string(), w.completion());
        EXPECT_FALSE(w.wait()) << name;
        EXPECT_EQ(delegate->asked, 0) << name;
        EXPECT_FALSE(fs::exists(out)) << name;
    }
}

// A writer that appends to the source while it is copied: the copy is the range measured first.
TEST_F(VNKFileCopierTest, ASourceGrownUnderTheCopyGivesTheMeasuredRange) {
    struct GrowingDelegate : VNKFileCopierDelegate {
        std::function<void()> change;
        std::optional<bool> fileCopierShouldContinueCopyingFileToPath(VNKFileCopier&, const std::string&) override {
            if (auto once = std::exchange(change, nullptr)) once();
            return true;
        }
    };
    auto data = bytes(300000);
    const std::string whole(data->begin(), data->end());
    auto source = dir / "src";
    std::ofstream(source, std::ios::binary) << whole;
    auto delegate = std::make_shared<GrowingDelegate>();
    delegate->change = [source] { std::ofstream(source, std::ios::binary | std::ios::app) << std::string(200000, 'x'); };
    copier->setCopierDelegate(delegate);
    Waiter w;
    copier->copyFileAtPathToPathFromByteOffset(source.string(), (dir / "out").string(), 1000, w.completion());
    EXPECT_EQ(w.wait(), (dir / "out").string());
    const std::string copied = readFile(dir / "out");
    EXPECT_EQ(copied.size(), whole.size() - 1000);
    EXPECT_TRUE(copied == whole.substr(1000));
}

}  // namespace

namespace {

// Another file renamed into the source's name after its size was read and before it was opened
// (a second controller of the asset putting its own whole file in place): the copy must not hand
// on that file cut to the first one's size, nor the other's bytes as the range measured.
TEST_F(VNKFileCopierTest, ASourceReplacedBeforeItIsOpenedFailsAndLeavesNoFile) {
    auto data = bytes(300000);
    const std::string measured(data->begin(), data->end());
    struct Case {
        const char* name;
        size_t replacementSize;
    } cases[] = {{"larger", 600000}, {"same size", 300000}};
    for (const auto& c : cases) {
        auto source = dir / (std::string("src-") + c.name), other = dir / (std::string("other-") + c.name);
        auto out = dir / (std::string("out-") + c.name);
        std::ofstream(source, std::ios::binary) << measured;
        std::ofstream(other, std::ios::binary) << std::string(c.replacementSize, 'r');
        // Asked between the size read and the open, on the copier's own queue.
        copier->setFreeSpaceProvider([&](const std::string&) {
            std::error_code ec;
            fs::rename(other, source, ec);
            return std::optional<uint64_t>(UINT64_MAX);
        });
        Waiter w;
        copier->copyFileAtPathToPathFromByteOffset(source.string(), out.string(), 1000, w.completion());
        EXPECT_FALSE(w.wait()) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_EQ(w.calls, 1) << c.name;
    }
}

}  // namespace
