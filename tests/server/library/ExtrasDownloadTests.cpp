// Where a downloaded extra is stored, and the downloader that streams it there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/Library/Endpoints/ExtrasDownload.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/MediaDownloader.h"
#include "server/Library/MetadataItem.h"
#include "server/remote/RemoteObjects.h"
#include "server/runtime/Preferences.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/ServerTestSupport.h"
#include "tests/support/services/FakeService.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// While set, flushes of files below this folder fail with ENOSPC, as on file systems that learn
// of a full disk (or a spent quota) only when the data goes out: network ones, late quotas.
std::atomic<const std::string*> flushesFailBelow{nullptr};

bool flushFails(int fd) {
    const std::string* folder = flushesFailBelow.load();
    if (!folder) return false;
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return length > 0 && std::string_view(path, size_t(length)).starts_with(*folder);
}

}  // namespace

// Every flush of this program passes here; only those below flushesFailBelow fail.
extern "C" int fsync(int fd) {
    using Flush = int (*)(int);
    static const Flush real = [] {
        void* found = ::dlsym(RTLD_NEXT, "fsync");
        Flush flush = nullptr;
        std::memcpy(&flush, &found, sizeof flush);
        return flush;
    }();
    if (flushFails(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd);
}

TEST(ExtraFiles, StayBesideThePartUnderOneSafeName) {
    const std::string part = "/media/Films/Example (2001).mkv";
    struct Case {
        int type;
        std::string extension;
        std::string title;
        std::string path;
    } const cases[] = {
        {1, "mp4", "", "/media/Films/Example (2001)-trailer.mp4"},
        {1, "mp4", "Teaser", "/media/Films/Example (2001) - Teaser-trailer.mp4"},
        {12, "mp4", "", "/media/Films/Example (2001)-.mp4"},
        {3, "mp4", "../../x", "/media/Films/Example (2001) - x-interview.mp4"},
        {3, "mp4", std::string("a\0b/c\\d\n", 8), "/media/Films/Example (2001) - abcd-interview.mp4"},
        {3, "mp4", "..", "/media/Films/Example (2001)-interview.mp4"},
        {3, "mp4", std::string(300, 'T'), "/media/Films/Example (2001) - " + std::string(100, 'T') + "-interview.mp4"},
        // 99 bytes, then a two-byte letter that would be cut in half.
        {3, "mp4", std::string(99, 'e') + "\xC3\xA9", "/media/Films/Example (2001) - " + std::string(99, 'e') + "-interview.mp4"},
        {1, "../mp4", "", "/media/Films/Example (2001)-trailer.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(extraFilePath(part, c.type, c.extension, c.title), c.path) << c.title;

    // A long film name leaves no room for the title: the name still fits the 255 bytes a file
    // system takes, or the finished download could not be moved into place.
    TempDir folder{"vorn-extra-names"};
    const std::string stem = std::string(237, 'L') + "\xC3\xA9";
    const std::string longPart = folder.path + "/" + stem + ".mkv";
    for (const std::string& title : {std::string("Teaser"), std::string()}) {
        const std::string path = extraFilePath(longPart, 1, "mp4", title);
        const std::string name = path.substr(folder.path.size() + 1);
        EXPECT_LE(name.size(), MediaDownloader::kMaxFinalNameBytes) << title;
        EXPECT_EQ(name.rfind(std::string(MediaDownloader::kMaxFinalNameBytes - 12, 'L'), 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 12), "-trailer.mp4");
        std::ofstream(path) << "x";
        std::error_code error;
        EXPECT_TRUE(std::filesystem::exists(path, error)) << title;
    }
}

TEST(MediaDownloads, StreamToTheFinalFileOnlyWhenWholeAndWanted) {
    TempDir folder{"vorn-extras"};
    FakeService remote;
    std::string body;
    for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);  // several chunks
    remote.script("/big.mp4", ScriptedAnswer(200, body, "video/mp4"));
    remote.script("/gone.mp4", ScriptedAnswer(404, "missing", "text/plain"));

    struct Case {
        const char* path;
        int64_t limit;
        bool stored;
    } const cases[] = {
        {"/big.mp4", 1 << 20, true},
        {"/big.mp4", 1000, false},  // cut off at the limit
        {"/gone.mp4", 1 << 20, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = folder.path + "/extra" + std::to_string(n++) + ".mp4";
        auto downloader = std::make_shared<MediaDownloader>(nullptr, remote.baseURL() + c.path, c.limit);
        std::map<std::string, std::string> headers;
        downloader->fetchHeaders(headers);
        downloader->setFinalPath(target);
        ASSERT_TRUE(downloader->openTarget());
        const std::string temporary = downloader->tempPath();
        EXPECT_EQ(downloader->run(), c.stored) << c.path << " " << c.limit;
        EXPECT_EQ(std::filesystem::exists(target), c.stored) << c.path << " " << c.limit;
        EXPECT_FALSE(std::filesystem::exists(temporary)) << c.path << " " << c.limit;
        if (c.stored) {
            EXPECT_EQ(readWholeFile(target), body);
            EXPECT_EQ(downloader->receivedBytes(), static_cast<int64_t>(body.size()));
        }
    }

    // An existing file is never replaced.
    const std::string existing = folder.path + "/kept.mp4";
    std::ofstream(existing) << "mine";
    auto downloader = std::make_shared<MediaDownloader>(nullptr, remote.baseURL() + "/big.mp4", 1 << 20);
    downloader->setFinalPath(existing);
    ASSERT_TRUE(downloader->openTarget());
    EXPECT_FALSE(downloader->run());
    EXPECT_EQ(readWholeFile(existing), "mine");
}

// The body waits in the system's temporary folder, often another file system than the media's. A
// server killed while it copied the body across leaves nothing under the final name, where half a
// trailer would be taken for the whole one and keep every later download of it out; the next
// download to that path stores the whole file and sweeps what the killed copy left beside it.
TEST(MediaDownloads, AServerKilledWhileCopyingFromAnotherFileSystemLeavesNoHalfFile) {
    TempDir folder{"vorn-extras"};
    TempDir bodies{"/dev/shm/vorn-bodies"};
    struct stat media {};
    struct stat memory {};
    if (bodies.path.empty() || ::stat(folder.path.c_str(), &media) != 0 || ::stat(bodies.path.c_str(), &memory) != 0 ||
        media.st_dev == memory.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";

    FakeService remote;
    const std::string body(300000, 'x');  // several chunks of the copy
    remote.script("/trailer.mp4", ScriptedAnswer(200, body, "video/mp4"));
    const std::string target = folder.path + "/Film-trailer.mp4";
    // Each server is a process of its own, its bodies kept on the other file system: it exits 0
    // when the download was stored.
    auto serverRun = [&](bool killedDuringTheCopy) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("TMPDIR", bodies.path.c_str(), 1);
            if (killedDuringTheCopy) MediaDownloader::setCrossDeviceCopyHook([](const std::string&) { ::raise(SIGKILL); });
            MediaDownloader downloader(nullptr, remote.baseURL() + "/trailer.mp4", 1 << 20);
            downloader.setFinalPath(target);
            ::_exit(downloader.openTarget() && downloader.run() ? 0 : 1);
        }
        int status = -1;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
        return status;
    };

    const int killed = serverRun(true);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "the copy never began";
    EXPECT_FALSE(std::filesystem::exists(target));

    // The server starts again a while later.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        std::filesystem::last_write_time(entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    const int again = serverRun(false);
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0);
    const std::string stored = readWholeFile(target);
    EXPECT_EQ(stored.size(), body.size());
    EXPECT_TRUE(stored == body);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Film-trailer.mp4"});
}

// The longest name an extra is given must still leave room for the copy that waits beside it
// when the body comes from another file system: with a film name near 255 bytes the copy could
// not be made, and the trailer, answered 200, was fetched in full and then dropped.
TEST(MediaDownloads, AnExtraWithTheLongestNameIsStoredFromAnotherFileSystem) {
    TempDir folder{"vorn-extras"};
    TempDir bodies{"/dev/shm/vorn-bodies"};
    struct stat media {};
    struct stat memory {};
    if (bodies.path.empty() || ::stat(folder.path.c_str(), &media) != 0 || ::stat(bodies.path.c_str(), &memory) != 0 ||
        media.st_dev == memory.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";

    FakeService remote;
    const std::string body(1000, 'x');
    remote.script("/trailer.mp4", ScriptedAnswer(200, body, "video/mp4"));
    const std::string target = extraFilePath(folder.path + "/" + std::string(250, 'F') + ".mkv", 1, "mp4", "Teaser");
    ASSERT_FALSE(target.empty());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TMPDIR", bodies.path.c_str(), 1);
        MediaDownloader downloader(nullptr, remote.baseURL() + "/trailer.mp4", 1 << 20);
        downloader.setFinalPath(target);
        ::_exit(downloader.openTarget() && downloader.run() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readWholeFile(target), body);
}

// A body the file system reports it could not keep (at the flush) is no stored extra: under the
// final name it would be taken for the whole trailer and keep every later download of it out.
TEST(MediaDownloads, ABodyTheFileSystemCouldNotFlushIsNotStored) {
    TempDir folder{"vorn-extras"};
    TempDir bodies{"vorn-bodies"};
    FakeService remote;
    remote.script("/trailer.mp4", ScriptedAnswer(200, std::string(300000, 'x'), "video/mp4"));
    const std::string target = folder.path + "/Film-trailer.mp4";
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TMPDIR", bodies.path.c_str(), 1);
        const std::string failing = std::filesystem::canonical(bodies.path).string() + "/";
        flushesFailBelow = &failing;
        MediaDownloader downloader(nullptr, remote.baseURL() + "/trailer.mp4", 1 << 20);
        downloader.setFinalPath(target);
        ::_exit(downloader.openTarget() && downloader.run() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_empty(bodies.path));
}

// Downloads that finish together to one path: one stores its file, the others find it there and
// leave it alone. Something already at the path, even a link to nothing, is kept as well.
TEST(MediaDownloads, NeverReplaceWhatIsAtTheFinalPathWhenFinishingTogether) {
    TempDir folder{"vorn-extras"};
    FakeService remote;
    constexpr int kDownloads = 6;
    auto bodyOf = [](int n) { return std::string(4096, static_cast<char>('a' + n)); };
    for (int n = 0; n < kDownloads; ++n) {
        const std::string path = "/clip" + std::to_string(n) + ".mp4";
        remote.script(path, ScriptedAnswer(200, bodyOf(n), "video/mp4"));
        remote.holdAnswers(path);
    }
    for (int round = 0; round < 10; ++round) {
        const std::string target = folder.path + "/together" + std::to_string(round) + ".mp4";
        std::vector<std::future<bool>> runs;
        for (int n = 0; n < kDownloads; ++n) {
            auto downloader = std::make_shared<MediaDownloader>(nullptr, remote.baseURL() + "/clip" + std::to_string(n) + ".mp4", 1 << 20);
            downloader->setFinalPath(target);
            ASSERT_TRUE(downloader->openTarget());
            runs.push_back(std::async(std::launch::async, [downloader] { return downloader->run(); }));
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (remote.requestCount() < kDownloads && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_EQ(remote.requestCount(), static_cast<size_t>(kDownloads));
        for (int n = 0; n < kDownloads; ++n) remote.releaseAnswers("/clip" + std::to_string(n) + ".mp4");
        std::vector<int> stored;
        for (int n = 0; n < kDownloads; ++n)
            if (runs[n].get()) stored.push_back(n);
        ASSERT_EQ(stored.size(), 1u) << "round " << round;
        EXPECT_EQ(readWholeFile(target), bodyOf(stored.front())) << "round " << round;
        for (int n = 0; n < kDownloads; ++n) remote.holdAnswers("/clip" + std::to_string(n) + ".mp4");
        remote.clearRequests();
    }

    const std::string dangling = folder.path + "/dangling.mp4";
    std::filesystem::create_symlink(folder.path + "/nowhere.mp4", dangling);
    auto downloader = std::make_shared<MediaDownloader>(nullptr, remote.baseURL() + "/clip0.mp4", 1 << 20);
    downloader->setFinalPath(dangling);
    ASSERT_TRUE(downloader->openTarget());
    remote.releaseAnswers("/clip0.mp4");
    EXPECT_FALSE(downloader->run());
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/nowhere.mp4"));
}

// The address comes from a remote lookup: it may send the download on to another host, but not
// onto another service of this machine, whose answer would be stored in the library.
TEST(MediaDownloads, FollowNoRedirectOntoAnotherServiceOfThisMachine) {
    TempDir folder{"vorn-extras"};
    FakeService local;
    local.script("/secret", ScriptedAnswer(200, "private", "video/mp4"));
    FakeService remote;
    remote.script("/clip.mp4", ScriptedAnswer(200, "clip", "video/mp4"));
    remote.script("/moved.mp4", ScriptedAnswer(302, "", "text/plain", {{"Location", "/clip.mp4"}}));
    remote.script("/away.mp4", ScriptedAnswer(302, "", "text/plain", {{"Location", local.baseURL() + "/secret"}}));
    struct Case {
        const char* path;
        bool stored;
    } const cases[] = {{"/moved.mp4", true}, {"/away.mp4", false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = folder.path + "/hop" + std::to_string(n++) + ".mp4";
        auto downloader = std::make_shared<MediaDownloader>(nullptr, remote.baseURL() + c.path, 1 << 20);
        downloader->setFinalPath(target);
        ASSERT_TRUE(downloader->openTarget());
        EXPECT_EQ(downloader->run(), c.stored) << c.path;
        EXPECT_EQ(std::filesystem::exists(target), c.stored) << c.path;
        if (c.stored) {
            EXPECT_EQ(readWholeFile(target), "clip");
        }
    }
    EXPECT_EQ(local.requestCount(), 0u);
}

TEST(MediaDownloads, HeadersComeFromAHeadRequestWithTheLookupsCookie) {
    FakeService remote;
    remote.script("/clip.mp4", ScriptedAnswer(200, "clip", "video/mp4"));
    auto lookup = std::make_shared<VornContainer>(nullptr, remote.baseURL());
    lookup->setProperty("httpCookies", "session=1");
    lookup->setProperty("userAgent", "Lookup/2");
    for (const auto& given : {std::shared_ptr<VornContainer>(), lookup}) {
        remote.clearRequests();
        auto downloader = std::make_shared<MediaDownloader>(given, remote.baseURL() + "/clip.mp4", 100);
        std::map<std::string, std::string> headers;
        ASSERT_TRUE(downloader->fetchHeaders(headers));
        EXPECT_EQ(headers["Content-Type"], "video/mp4");
        ASSERT_EQ(remote.requestCount(), 1u);
        const RecordedRequest request = remote.requests().front();
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(request.header("Cookie").value_or(""), given ? "session=1" : "");
        if (given) {
            EXPECT_EQ(request.header("User-Agent").value_or(""), "Lookup/2");
        }
    }
}

namespace {
class ExtrasRoute : public LibraryTest {};
}  // namespace

TEST_F(ExtrasRoute, AnswersBeforeAnyLookup) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values "
        "(1,1,1,'g1','Film'),(2,1,1,'g2','Bare'),(3,1,13,'g3','Photo');"
        "insert into media_items (id, metadata_item_id, library_section_id) values (1,1,1),(3,3,1);"
        "insert into media_parts (media_item_id, file) values (1,'/m/Film.mkv'),(3,'/m/Photo.jpg')");
    LibraryRequestHandler handler;
    struct Case {
        const char* uri;
        int status;
    } const cases[] = {
        {"/library/metadata/9/extras", 404},
        {"/library/metadata/2/extras", 404},  // nothing to put an extra beside
        {"/library/metadata/3/extras", 400},  // a photo has no default kind of extra
        {"/library/metadata/3/extras?extraType=x", 400},
        {"/library/metadata/1/extras?url=u", 503},  // no lookup service set up
        {"/library/metadata/1x/extras", 400},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("POST", c.uri);
        EXPECT_EQ(handler.handle(request)->status, c.status) << c.uri;
    }
}

// The extra goes beside the item's file, so only an item whose file lies in one of its section's
// folders takes one: beside any other file the download would land outside the library (in the
// server's working folder for a relative path).
TEST_F(ExtrasRoute, StoresExtrasOnlyInsideTheSectionsFolders) {
    namespace fs = std::filesystem;
    const std::string lib = root + "/lib", outside = root + "/outside";
    fs::create_directories(lib);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, lib + "/away");
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
        "insert into section_locations (id, library_section_id, root_path) values (1,1,'" +
        lib +
        "');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values "
        "(1,1,1,'g1','In'),(2,1,1,'g2','Out'),(3,1,1,'g3','Relative'),(4,1,1,'g4','Linked');"
        "insert into media_items (id, metadata_item_id, library_section_id) values (1,1,1),(2,2,1),(3,3,1),(4,4,1);"
        "insert into media_parts (media_item_id, file) values (1,'" +
        lib + "/In.mkv'),(2,'" + outside + "/Out.mkv'),(3,'Relative.mkv'),(4,'" + lib + "/away/Linked.mkv')");
    FakeService media;
    media.script("/clip.mp4", ScriptedAnswer(200, "clip", "video/mp4"));
    FakeService lookup;
    lookup.script("/system/services/url/lookup",
                  ScriptedAnswer(200, "<MediaContainer size='1'><Video type='clip' title='T'><Media><Part key='" + media.baseURL() +
                                          "/clip.mp4'/></Media></Video></MediaContainer>"));
    Preferences::instance()->platformSetString(kExtrasLookupServerPreference, lookup.baseURL());
    LibraryRequestHandler handler;
    for (int id : {2, 3, 4}) {
        HttpRequest request = libraryRequest("POST", "/library/metadata/" + std::to_string(id) + "/extras?url=u");
        EXPECT_EQ(handler.handle(request)->status, 404) << id;
    }
    EXPECT_EQ(media.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(outside + "/Out-trailer.mp4"));
    EXPECT_FALSE(fs::exists(outside + "/Linked-trailer.mp4"));
    EXPECT_FALSE(fs::exists("Relative-trailer.mp4"));

    HttpRequest request = libraryRequest("POST", "/library/metadata/1/extras?url=u");
    EXPECT_EQ(handler.handle(request)->status, 200);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(lib + "/In-trailer.mp4") && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(readWholeFile(lib + "/In-trailer.mp4"), "clip");
    Preferences::instance()->platformSetString(kExtrasLookupServerPreference, "");
}

// The lookup and the headers may take minutes from a slow remote service: a request waiting for
// them holds no database session, or a few such requests would stall every other database user.
TEST_F(ExtrasRoute, WaitsForTheLookupWithoutADatabaseSession) {
    const std::string lib = root + "/lib";
    std::filesystem::create_directories(lib);
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
        "insert into section_locations (id, library_section_id, root_path) values (1,1,'" +
        lib +
        "');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (1,1,1,'g1','Film');"
        "insert into media_items (id, metadata_item_id, library_section_id) values (1,1,1);"
        "insert into media_parts (media_item_id, file) values (1,'" +
        lib + "/Film.mkv')");
    FakeService lookup;
    lookup.script("/system/services/url/lookup", ScriptedAnswer(200, "<MediaContainer size='0'/>"));
    lookup.holdAnswers("/system/services/url/lookup");
    Preferences::instance()->platformSetString(kExtrasLookupServerPreference, lookup.baseURL());
    LibraryRequestHandler handler;
    constexpr int kWaiting = 6;  // as many as the database has sessions
    std::vector<std::future<int>> posts;
    for (int n = 0; n < kWaiting; ++n)
        posts.push_back(std::async(std::launch::async, [&handler] {
            HttpRequest request = libraryRequest("POST", "/library/metadata/1/extras?url=u");
            return handler.handle(request)->status;
        }));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lookup.requestCount() < static_cast<size_t>(kWaiting) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(lookup.requestCount(), static_cast<size_t>(kWaiting));

    auto other = std::async(std::launch::async, [] {
        Database db;
        return MetadataItem::find(db, 1) != nullptr;
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "another request waits for a session";
    lookup.releaseAnswers("/system/services/url/lookup");
    EXPECT_TRUE(other.get());
    for (auto& post : posts) EXPECT_EQ(post.get(), 405);  // the lookup found nothing
    Preferences::instance()->platformSetString(kExtrasLookupServerPreference, "");
}
