/*
 * Builds small photo library folders on disk, each an index in library.json beside a few files,
 * and checks what the library makes of them. The fixture writes a standard folder before each
 * test, and tests then rewrite the index to play another app. Changes reach the library by direct
 * edits, by reloadFromFolder or by a watch on another thread, and observers count them. Tests that
 * wait for another thread share a mutex and condition variable with the callback, while the image
 * data requests are expected to answer before they return. The shared library and the log facility
 * outlive a single test, so tests that touch them put them back.
 */
#include "platform/base/FileContents.h"
#include "platform/log/LogFacility.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/UTType.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform::photos;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder, named after the process and the test, so that tests running in
// parallel do not share an index.
class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vorn-photos-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that crashed may have left a folder of the same name; its files must not mix with
        // this test's.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "a.jpg") << "AAAA";
        std::ofstream(dir_ / "b.mov") << "BBBBBB";
        // The dates are out of order on purpose: sorted they give early (100), cloud (200), late
        // (300), escape (400), the indexes 0 to 3 that tests use. Media type 1 is an image and 2 a
        // video; status 0 is not determined yet, and the prompt is answered with 2, denied.
        std::ofstream(dir_ / "library.json") << R"({
          "authorizationStatus": 0, "promptAnswer": 2,
          "assets": [
            {"id": "late", "mediaType": 1, "creationDate": 300, "resources": [{"file": "a.jpg", "uti": "public.jpeg"}]},
            {"id": "early", "mediaType": 2, "creationDate": 100, "duration": 6, "resources": [{"file": "b.mov", "uti": "com.apple.quicktime-movie"}]},
            {"id": "cloud", "mediaType": 1, "creationDate": 200, "inCloudOnly": true, "resources": [{"file": "a.jpg"}]},
            {"id": "escape", "mediaType": 1, "creationDate": 400, "resources": [{"file": "../../etc/passwd"}]}
          ]})";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(PhotoLibraryTest, FetchSortsByCreationDateFiltersTypesAndMapsIdentifiers) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    ASSERT_TRUE(library);
    auto all = library->fetchAssets({MediaType::Image, MediaType::Video});
    // All four count, the one only in the cloud and the one without a usable resource included.
    ASSERT_EQ(all.count(), 4u);
    EXPECT_EQ(all.objectAtIndex(0)->localIdentifier, "early");
    EXPECT_EQ(all.objectAtIndex(3)->localIdentifier, "escape");
    EXPECT_EQ(all.indexOfIdentifier("late"), 2u);
    EXPECT_EQ(all.indexOfIdentifier("nope"), NotFound);
    // "early" is a video, so a fetch of images alone must not know its identifier.
    EXPECT_EQ(library->fetchAssets({MediaType::Image}).indexOfIdentifier("early"), NotFound);
    // A resource that names a path outside the folder is dropped.
    EXPECT_TRUE(all.objectAtIndex(3)->resources.empty());

    int changes = 0;
    // No lock around the counter: deleteAsset calls the observer before it returns, on this
    // thread.
    library->addChangeObserver([&] { ++changes; });
    library->deleteAsset("late");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(library->fetchAssets({MediaType::Image, MediaType::Video}).indexOfIdentifier("late"), NotFound);
    // The index is the same as before the deletion, which also means that the later items did not
    // move up in the old result.
    EXPECT_EQ(all.indexOfIdentifier("late"), 2u);  // an old result is a snapshot
}

// Looked up by identifier: the items asked for, in the order asked, after every kind of edit.
TEST_F(PhotoLibraryTest, LookupsByIdentifierFollowEveryEdit) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    ASSERT_TRUE(library);
    // Joins the identifiers found, each followed by a space, so one string comparison checks both
    // content and order. Identifiers the library lacks add nothing: "cloud", "nope", "late" gives
    // "cloud late ".
    auto found = [&](const std::vector<std::string>& wanted) {
        const auto result = library->fetchAssetsWithLocalIdentifiers(wanted);
        std::string out;
        for (const auto& a : result.assets()) out += a->localIdentifier + " ";
        return out;
    };
    EXPECT_EQ(found({"cloud", "nope", "late"}), "cloud late ");
    library->deleteAsset("late");
    EXPECT_EQ(found({"late", "cloud"}), "cloud ");
    Asset added;
    added.localIdentifier = "new";
    added.mediaType = MediaType::Video;
    library->addAsset(added);
    // The same variable is changed and added again, and "new" must still be found below, so the
    // library may not depend on the caller's object.
    added.localIdentifier = "late";
    added.mediaType = MediaType::Image;
    added.creationDate = 500.0;
    library->addAsset(added);
    EXPECT_EQ(found({"new", "late"}), "new late ");
    // The deleted "late" had the date 300, so 500 proves that the lookup leads to the item added
    // last and not to a stale entry.
    EXPECT_EQ(library->fetchAssetsWithLocalIdentifiers({"late"}).firstObject()->creationDate, 500.0);
    std::ofstream(dir_ / "library.json") << R"({"assets": [{"id": "early", "mediaType": 2, "creationDate": 100}]})";
    // A reload makes the library match the index: items added only in memory go as well, since the
    // folder does not name them.
    ASSERT_TRUE(library->reloadFromFolder());
    EXPECT_EQ(found({"new", "late", "cloud", "early"}), "early ");
}

// Photos taken or deleted while the app runs reach the library from its folder, as one change.
TEST_F(PhotoLibraryTest, ChangesToTheFolderReachTheLibraryWhileItLives) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    ASSERT_TRUE(library);
    // Guards the counter, because once the watch runs the observer is called on another thread.
    std::mutex m;
    std::condition_variable changed;
    int changes = 0;
    library->addChangeObserver([&] {
        std::lock_guard lock(m);
        ++changes;
        changed.notify_all();
    });
    // Kept to compare the pointer later: an item whose entry did not change must remain the same
    // object.
    const auto early = library->fetchAssetsWithLocalIdentifiers({"early"}).firstObject();
    // Rewrites the index with one item per letter: 'e' stands for the full "early" entry, and
    // another letter becomes an image with that letter as its identifier. So "en" lists "early"
    // and "n".
    auto write = [&](const std::string& ids) {
        std::string assets;
        for (const char id : ids) {
            if (!assets.empty()) assets += ",";
            // "early" as it was written first, so that it is kept as it is.
            assets += id == 'e'
                          ? std::string(R"({"id": "early", "mediaType": 2, "creationDate": 100, "duration": 6, )"
                                        R"("resources": [{"file": "b.mov", "uti": "com.apple.quicktime-movie"}]})")
                          : std::string(R"({"id": ")") + id + R"(", "mediaType": 1, "creationDate": 1, "resources": [{"file": "a.jpg"}]})";
        }
        // The temporary stream is closed at the end of the statement, so a reload called next
        // reads the complete index.
        std::ofstream(dir_ / "library.json", std::ios::trunc) << R"({"assets": [)" + assets + "]}";
    };
    auto identifiers = [&] {
        std::set<std::string> ids;
        const auto all = library->fetchAssets({MediaType::Image, MediaType::Video});
        for (const auto& asset : all.assets()) ids.insert(asset->localIdentifier);
        return ids;
    };

    write("en");  // "late", "cloud" and "escape" deleted, "n" taken
    EXPECT_TRUE(library->reloadFromFolder());
    // Three deletions and one addition arrive as a single notification, so observers refresh once.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(identifiers(), (std::set<std::string>{"early", "n"}));
    EXPECT_EQ(library->fetchAssetsWithLocalIdentifiers({"early"}).firstObject(), early);  // the same item
    // The index is as it was at the last reload: nothing differs, so the answer is false and no
    // observer is called.
    EXPECT_FALSE(library->reloadFromFolder());
    std::ofstream(dir_ / "library.json", std::ios::trunc) << "{half";
    // An index that can't be parsed changes nothing. The library keeps its last good items instead
    // of appearing empty.
    EXPECT_FALSE(library->reloadFromFolder());
    EXPECT_EQ(changes, 1);

    PhotoLibrary::watchFolder(library, 0.02);
    // Gives the watch time to start while the broken index is still in place, so that the next
    // write is a change it has to notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write("enx");
    std::unique_lock lock(m);
    // The predicate is tested before waiting, so a change that came between the write and the lock
    // is not missed. The count must reach 2, one more than after the reload.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes == 2; }));
    // Released before the library is queried, so that an observer called meanwhile on the watch's
    // thread is not held up by this test.
    lock.unlock();
    EXPECT_EQ(identifiers(), (std::set<std::string>{"early", "n", "x"}));
}

// A photo edited by another app keeps its identifier: its entry names the new version's file (the
// old one gone), or says that the original is now on the device. The library takes the new entry
// over, so its data are the new version's, and leaves the other items as they were.
TEST_F(PhotoLibraryTest, AnItemEditedInTheFolderIsTakenOverWithItsNewData) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    ASSERT_TRUE(library);
    int changes = 0;
    library->addChangeObserver([&] { ++changes; });
    const auto early = library->fetchAssetsWithLocalIdentifiers({"early"}).firstObject();
    std::ofstream(dir_ / "a-edited.jpg") << "EDITED";
    fs::remove(dir_ / "a.jpg");
    // Against the fixture's index, "late" names another file, "cloud" loses its inCloudOnly flag
    // and also changes file, "escape" is gone, and "early" is the same in every field.
    std::ofstream(dir_ / "library.json", std::ios::trunc) << R"({"assets": [
        {"id": "late", "mediaType": 1, "creationDate": 300, "resources": [{"file": "a-edited.jpg", "uti": "public.jpeg"}]},
        {"id": "early", "mediaType": 2, "creationDate": 100, "duration": 6, "resources": [{"file": "b.mov", "uti": "com.apple.quicktime-movie"}]},
        {"id": "cloud", "mediaType": 1, "creationDate": 200, "resources": [{"file": "a-edited.jpg"}]}]})";

    EXPECT_TRUE(library->reloadFromFolder());
    EXPECT_EQ(changes, 1);
    // The same object, not just an equal one: a reload replaces only items whose entries changed.
    EXPECT_EQ(library->fetchAssetsWithLocalIdentifiers({"early"}).firstObject(), early);
    // Relies on the handler being called before the request returns. A refusal leaves the string
    // empty, so it can't pass for the edited bytes.
    auto data = [&](const std::string& id) {
        std::string bytes;
        ImageManager::defaultManager()->requestImageDataForAsset(library->fetchAssetsWithLocalIdentifiers({id}).firstObject(), {},
                                                                 [&](std::optional<std::vector<uint8_t>> answer, const ImageResultInfo&) {
                                                                     if (answer) bytes.assign(answer->begin(), answer->end());
                                                                 });
        return bytes;
    };
    EXPECT_EQ(data("late"), "EDITED");
    EXPECT_EQ(data("cloud"), "EDITED");  // no longer only in the cloud
    // The new entries have become the state to compare with, so reading them again is no change.
    EXPECT_FALSE(library->reloadFromFolder());
    EXPECT_EQ(changes, 1);
}

// Another app writes the index in place: the watch may read it half written, and the writer may
// finish while the watch is reading. The finished index is a change of its own and reaches the
// library, however close its time of change is to the half one's.
TEST_F(PhotoLibraryTest, AnIndexFinishedWhileReadHalfWrittenStillReachesTheLibrary) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    ASSERT_TRUE(library);
    // Guards the flag, which the observer sets on the watch's thread.
    std::mutex m;
    std::condition_variable changed;
    bool reloaded = false;
    library->addChangeObserver([&] {
        std::lock_guard lock(m);
        reloaded = true;
        changed.notify_all();
    });
    const auto index = dir_ / "library.json";
    // The refusal of the half index is logged on the watch's thread while it reads: the writer
    // ends its write right then, before the watch looks at the file again.
    struct FinishWriteOnRefusal : platform::log::LogSink {
        fs::path index;
        // Atomic because the watch's thread sets it and the test's thread reads it after the wait.
        std::atomic<bool> done{false};
        void write(const platform::log::LogMessage& message) override {
            // Other messages are passed over before the exchange is reached, so they do not use up
            // the one chance. From then on the exchange returns true, and the rest of the index is
            // appended only once.
            if (message.message.find("is not valid JSON") == std::string::npos || done.exchange(true)) return;
            // Continues the half index exactly where it broke off: {"asse and ts": [ join to
            // {"assets": [, and the file becomes valid JSON.
            std::ofstream(index, std::ios::app)
                << R"(ts": [{"id": "whole", "mediaType": 1, "creationDate": 1, "resources": [{"file": "a.jpg"}]}]})";
        }
    };
    auto writer = std::make_shared<FinishWriteOnRefusal>();
    // Set before the sink is registered, since from then on another thread may call write and read
    // the path.
    writer->index = index;
    platform::log::LogFacility::shared().addSink(writer);
    // The index the watch starts from is clearly older than any write below.
    fs::last_write_time(index, fs::last_write_time(index) - std::chrono::hours(1));
    PhotoLibrary::watchFolder(library, 0.02);
    // Written under another name and then renamed over the index, so the half text appears in one
    // step. Writing in place would let the watch read a truncated, empty file, and the sink would
    // append its part too early.
    std::ofstream(dir_ / "half", std::ios::trunc) << R"({"asse)";
    fs::rename(dir_ / "half", index);
    std::unique_lock lock(m);
    const bool reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return reloaded; });
    lock.unlock();
    // The facility is shared by the whole process, so the sink is taken out before the checks and
    // does not stay behind for other tests.
    platform::log::LogFacility::shared().removeSink(writer);
    EXPECT_TRUE(writer->done);
    EXPECT_TRUE(reached);
    EXPECT_EQ(library->fetchAssetsWithLocalIdentifiers({"whole"}).count(), 1u);
}

// Another app writes the index: a field of the wrong type costs that item (or, at the top, the
// library), never the process.
TEST_F(PhotoLibraryTest, WronglyTypedFieldsDropTheirItemWithoutThrowing) {
    // The one valid item, put in place of GOOD in every case, so that dropping a bad neighbour can
    // be told from dropping the whole list.
    const std::string good = R"({"id": "good", "mediaType": 1, "creationDate": 5, "resources": [{"file": "a.jpg"}]})";
    struct Case {
        const char* library;
        bool opens;
    };
    // Some numbers would look valid if cut to 32 bits: 4294967297 is 2^32 + 1 and would turn into
    // 1, an image, and -4294967296 would turn into 0. They must be refused, not wrapped. A bad
    // field inside an item costs only that item; one at the top level keeps the library from
    // opening.
    const Case cases[] = {
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": "photo"}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "duration": "long"}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "inCloudOnly": 1}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "resources": ["a.jpg"]}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "resources": [{"file": 7}]}]})", true},
        // Numbers a whole-number field cannot hold.
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "pixelWidth": 1e30}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "pixelHeight": 4294967297}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 4294967297}]})", true},
        {R"({"assets": [GOOD, {"id": "bad", "mediaType": 1, "pixelWidth": -1e300}]})", true},
        {R"({"authorizationStatus": "yes", "assets": [GOOD]})", false},
        {R"({"promptAnswer": [], "assets": [GOOD]})", false},
        {R"({"authorizationStatus": 1e30, "assets": [GOOD]})", false},
        {R"({"promptAnswer": -4294967296, "assets": [GOOD]})", false},
    };
    for (const auto& c : cases) {
        std::string text = c.library;
        // The search is case-sensitive, so it finds the placeholder and not the identifier "good",
        // which is not in the text before the replacement.
        text.replace(text.find("GOOD"), 4, good);
        std::ofstream(dir_ / "library.json", std::ios::trunc) << text;
        SCOPED_TRACE(text);
        std::shared_ptr<PhotoLibrary> library;
        // An exception is reported as a failure of this case, with the index text from the trace,
        // and a refused library is a null pointer.
        ASSERT_NO_THROW(library = PhotoLibrary::openFolder(dir_.string()));
        ASSERT_EQ(library != nullptr, c.opens);
        if (!library) continue;
        auto all = library->fetchAssets({MediaType::Image, MediaType::Video});
        ASSERT_EQ(all.count(), 1u);
        EXPECT_EQ(all.firstObject()->localIdentifier, "good");
    }
}

TEST_F(PhotoLibraryTest, ImageDataHonoursTheCloudAndNetworkAccess) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    auto all = library->fetchAssets({MediaType::Image, MediaType::Video});
    auto manager = ImageManager::defaultManager();
    std::optional<std::vector<uint8_t>> got;
    ImageResultInfo info;
    // Keeps the last answer in the two variables above. Each request overwrites both, so the
    // checks after it see only its own result.
    auto take = [&](std::optional<std::vector<uint8_t>> d, const ImageResultInfo& i) { got = std::move(d), info = i; };

    // Index 2 is "late", whose file is on the device, so the default options are enough.
    manager->requestImageDataForAsset(all.objectAtIndex(2), {}, take);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), "AAAA");
    EXPECT_EQ(info.fileURL, "file://" + (dir_ / "a.jpg").string());

    // Index 1 is "cloud". Without network access there are no data, and the info says why, so a
    // caller can tell this from a file that can't be read.
    manager->requestImageDataForAsset(all.objectAtIndex(1), {}, take);
    EXPECT_FALSE(got);
    EXPECT_TRUE(info.isInCloud);

    std::vector<double> progress;
    // With access allowed the same item is delivered, and the progress handler has been called
    // with 0.5 and then 1.0 by the time the request returns.
    manager->requestImageDataForAsset(all.objectAtIndex(1), {true, [&](double p) { progress.push_back(p); }}, take);
    EXPECT_TRUE(got);
    EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
}

// A pipe in the library folder must not hold whoever asks for the photo (the camera roll's web
// route, the camera upload) in open(): only a regular file has a photo's bytes.
TEST_F(PhotoLibraryTest, ImageDataComesOnlyFromARegularFile) {
    // Nobody opens the pipe for writing, so an ordinary blocking open for reading would wait
    // without end and hang this test.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.jpg").c_str(), 0644), 0);
    fs::create_directory(dir_ / "folder.jpg");
    std::ofstream(dir_ / "library.json", std::ios::trunc) << R"({"assets": [
        {"id": "pipe", "mediaType": 1, "creationDate": 1, "resources": [{"file": "pipe.jpg"}]},
        {"id": "folder", "mediaType": 1, "creationDate": 2, "resources": [{"file": "folder.jpg"}]}]})";
    auto library = PhotoLibrary::openFolder(dir_.string());
    ASSERT_TRUE(library);
    auto all = library->fetchAssets({MediaType::Image});
    // Both items are listed all the same: the kind of file matters when the data are asked for,
    // not when the index is read.
    ASSERT_EQ(all.count(), 2u);
    for (size_t i = 0; i < all.count(); ++i) {
        // Needed beside the empty result: without it, a request that never answers would look the
        // same as one that answers with no data.
        bool called = false;
        std::optional<std::vector<uint8_t>> got;
        ImageManager::defaultManager()->requestImageDataForAsset(all.objectAtIndex(i), {},
                                                                 [&](std::optional<std::vector<uint8_t>> d, const ImageResultInfo&) {
                                                                     called = true;
                                                                     got = std::move(d);
                                                                 });
        EXPECT_TRUE(called) << all.objectAtIndex(i)->localIdentifier;
        EXPECT_FALSE(got) << all.objectAtIndex(i)->localIdentifier;
    }
}

TEST_F(PhotoLibraryTest, ScriptedPromptAnswersOnlyWhileNotDetermined) {
    auto library = PhotoLibrary::openFolder(dir_.string());
    EXPECT_EQ(library->authorizationStatus(), AuthorizationStatus::NotDetermined);
    std::mutex m;
    std::condition_variable cv;
    std::optional<AuthorizationStatus> answer;
    // Asks once and waits up to ten seconds for the answer, which may come from another thread.
    // The old answer is cleared first, so a second call can't pass on the first one's result.
    auto ask = [&] {
        answer.reset();
        library->requestAuthorization([&](AuthorizationStatus s) {
            std::lock_guard lock(m);
            answer = s;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
    };
    ask();
    // An empty optional equals no status, so a timeout in ask fails here too.
    EXPECT_EQ(answer, AuthorizationStatus::Denied);
    ask();
    EXPECT_EQ(answer, AuthorizationStatus::Denied);
    // The second request was answered from the decision already made, without prompting again.
    EXPECT_EQ(library->promptCount(), 1);
}

TEST_F(PhotoLibraryTest, ARelativeRollFolderIsTheLaunchFoldersAfterAMove) {
    const fs::path launch = fs::current_path();
    // A destructor, so that the working folder and the shared library are put back even when an
    // assertion ends the test early. It runs before TearDown, which removes the folder the process
    // has moved into.
    struct Restore {
        fs::path launch;
        ~Restore() {
            fs::current_path(launch);
            PhotoLibrary::setShared(nullptr);
        }
    } restore{launch};
    const std::string relative = fs::relative(dir_, launch).string();
    ASSERT_FALSE(fs::path(relative).is_absolute());
    vorn::test::ScopedEnv roll("VORN_PHOTO_LIBRARY", relative.c_str());
    // Drops a library left from earlier, so that the call to shared() below opens one from the
    // variable just set.
    PhotoLibrary::setShared(nullptr);
    // Moved before the library is first asked for: the relative path no longer leads to the roll
    // from here, so it is found only if resolved against the folder the program was started in.
    fs::current_path(dir_);
    auto library = PhotoLibrary::shared();
    ASSERT_EQ(library->fetchAssets({MediaType::Image, MediaType::Video}, true).count(), 4u);
    auto found = library->fetchAssetsWithLocalIdentifiers({"late"});
    ASSERT_EQ(found.count(), 1u);
    const std::string path = found.firstObject()->resources.at(0).path;
    EXPECT_EQ(fs::path(path), dir_ / "a.jpg");
    // Back in the launch folder the stored path must still lead to the file, as it does only if it
    // does not depend on the working folder.
    fs::current_path(launch);
    EXPECT_TRUE(fs::exists(path));
}

// The app starts while another app rewrites the roll's index (or while the index cannot be read):
// the photos reach the app once the index can be read, as a later rewrite would, not only after
// the app is started again.
TEST_F(PhotoLibraryTest, ARollWhoseIndexCannotBeReadAtLaunchReachesTheAppOnceItCan) {
    // The shared library must not live on into other tests with this test's folder, even after a
    // failed assertion.
    struct Restore {
        ~Restore() { PhotoLibrary::setShared(nullptr); }
    } restore;
    const auto index = dir_ / "library.json";
    // Read before the loop spoils the index, so each pass can put the fixture's text back.
    const std::string whole = platform::readFileContents(index.string()).value_or(std::string());
    for (const char* unreadable : {"{half", ""}) {
        SCOPED_TRACE(*unreadable ? "half written" : "missing");
        if (*unreadable)
            std::ofstream(index, std::ios::trunc) << unreadable;
        else
            fs::remove(index);
        vorn::test::ScopedEnv roll("VORN_PHOTO_LIBRARY", dir_.string().c_str());
        // Each pass needs a library opened while its index is unreadable, not the one the pass
        // before has filled.
        PhotoLibrary::setShared(nullptr);
        auto library = PhotoLibrary::shared();
        // An unreadable index still gives a library, an empty one, so the app has something to
        // observe. No watch is started by this test: the shared library has to notice the repair
        // itself.
        ASSERT_EQ(library->fetchAssets({MediaType::Image, MediaType::Video}).count(), 0u);

        std::ofstream(index, std::ios::trunc) << whole;
        size_t found = 0;
        // Looks every 20 ms, at most 500 times, so for about ten seconds, and stops at the first
        // items seen.
        for (int i = 0; i < 500 && found == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            found = library->fetchAssets({MediaType::Image, MediaType::Video}).count();
        }
        // The loop ends at any count above zero, so finding all four also shows that the roll
        // arrives as a whole and not item by item.
        EXPECT_EQ(found, 4u);
    }
}

TEST(UTTypeTable, MapsTypesExtensionsAndMIME) {
    // The extension is matched regardless of case, as cameras often write it in capitals.
    EXPECT_EQ(UTTypePreferredIdentifierForExtension("JPG"), "public.jpeg");
    EXPECT_EQ(UTTypePreferredMIMEType("com.apple.quicktime-movie"), "video/quicktime");
    EXPECT_EQ(UTTypePreferredExtension(UTTypePNG), "png");
    // An extension the table does not hold gives an empty result, not a made-up identifier.
    EXPECT_FALSE(UTTypePreferredIdentifierForExtension("xyz"));
    EXPECT_FALSE(UTTypePreferredMIMEType(""));
    EXPECT_FALSE(UTTypeEqual("", ""));
}

}  // namespace
