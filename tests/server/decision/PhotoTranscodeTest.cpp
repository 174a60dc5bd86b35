// The photo transcoder without a running server: what it refuses, how cache files are keyed,
// what it does with a cached source the image processor cannot read, cache expiry, and the
// calls back into the server (answered here by the test).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/Library/ImageProcessor.h"
#include "server/decision/PhotoTranscode.h"
#include "tests/support/PhotoTestImages.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Being a namespace-scope constant, it is set up before main starts and outlives the tests, so
// none of them runs without it.
const ProgramDataRoot kDataRoot("vorn-photo-transcode");

// Only the parameters are filled in. A test that needs an account or headers has to add them to
// the returned request itself.
HttpRequest photoRequest(const std::map<std::string, std::string>& parameters) {
    HttpRequest request;
    request.parameters = parameters;
    return request;
}

// For parameters that are meant to be accepted. A refusal is recorded as a failure but does not
// stop the caller, because ASSERT cannot be used in a function that returns a value; the options
// come back in whatever state they were left. A missing url is passed on as an empty one.
PhotoTranscodeOptions optionsFor(const std::map<std::string, std::string>& parameters) {
    HttpRequest request = photoRequest(parameters);
    PhotoTranscodeOptions options;
    const auto url = parameters.find("url");
    EXPECT_TRUE(readPhotoTranscodeOptions(request, url == parameters.end() ? "" : url->second, options));
    return options;
}

// Directories are not counted, so the subdirectories made for cache files do not disturb a check
// for zero files. The directory itself must exist, since the iterator throws otherwise.
std::size_t filesUnder(const std::string& directory) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The calls back into the server, answered from a script and recorded.
class ScriptedServer;
// The fetch callback is a static function and gets no object passed to it, so it finds the living
// script through this pointer. The pointer owns nothing and is null whenever no script is alive.
ScriptedServer* gScripted = nullptr;

class ScriptedServer {
public:
    using Answer = std::function<HttpReplyPtr(const std::string& url)>;
    // Constructing a script installs it and destroying it removes it. Only one may be alive at a
    // time, as a second would take over the pointer and clear it on the way out.
    explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) { gScripted = this; }
    ~ScriptedServer() { gScripted = nullptr; }

    // Stands in for the running server while this script lives; without one nothing answers.
    static HttpReplyPtr fetch(const std::string& url, const HttpRequest::HeaderList& headers) {
        if (!gScripted) return nullptr;
        // One test fetches from a second thread, so recording and answering happen under the lock.
        // The answer runs while the lock is held and must not call fetch itself, because
        // std::mutex cannot be locked twice by the same thread.
        std::lock_guard<std::mutex> guard(gScripted->mutex_);
        gScripted->urls.push_back(url);
        gScripted->lastHeaders = headers;
        return gScripted->answer_(url);
    }

    // Holds each address asked for, in order, so its size is the number of calls back into the
    // server. It is read without the lock, which is fine only after the request that fills it has
    // returned.
    std::vector<std::string> urls;
    HttpRequest::HeaderList lastHeaders;

private:
    std::mutex mutex_;
    Answer answer_;
};

// Google Test builds a new fixture for each test, so each starts with its own cache directory and
// path lock and none sees files cached by another.
class PhotoTranscodeCache : public ::testing::Test {
protected:
    // Runs a whole request against this fixture's cache, lock and scripted server. The parameters
    // must contain a url, even in tests of refusals, because at() throws without one.
    HttpReplyPtr transcode(const std::map<std::string, std::string>& parameters) {
        HttpRequest request = photoRequest(parameters);
        return handlePhotoTranscode(request, parameters.at("url"), cache_.path, lock_, ScriptedServer::fetch);
    }
    std::string resultPath(const std::map<std::string, std::string>& parameters) {
        return photoCacheFilePath(cache_.path, optionsFor(parameters));
    }
    // The stored copy of the source has a path of its own, found by turning the request's options
    // into source options. Tests use it to plant a copy before a request or to look for one
    // afterwards.
    std::string sourcePath(const std::string& url) { return photoCacheFilePath(cache_.path, photoSourceOptions(optionsFor(box(url)))); }
    static std::map<std::string, std::string> box(const std::string& url) { return {{"url", url}, {"width", "40"}, {"height", "40"}}; }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // following age() is not undone by a late write. Existing content is replaced.
    static void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // Moves only the modification time; the system sets the status-change time to now as a side
    // effect. A negative duration puts the file into the future.
    static void age(const std::string& path, std::chrono::hours by) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
    }

    TempDir cache_{"vorn-photo-cache"};
    PhotoCachePathLock lock_;
};

}  // namespace

TEST(PhotoTranscode, RefusesWhatItCannotAnswer) {
    const std::map<std::string, std::string> good = {{"url", "/library/metadata/1/thumb/1"}, {"width", "400"}, {"height", "400"}};
    // Each entry replaces one parameter of a good request, so a refusal can only come from that
    // one. The height "4OO" is written with letters, which a parser stopping at the first bad
    // character would read as 4. The transcoder's own path is also given percent-encoded, where
    // %70 stands for p, and with a ".." step, so it has to be recognised after decoding and
    // resolving.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"height", ""},  // removed below
        {"width", "abc"},
        {"width", "-1"},
        {"height", "10001"},
        {"height", "4OO"},
        {"format", "gif"},
        {"format", "../../x"},
        {"background", "-blur5"},
        {"background", "#ffffff"},
        {"background", "fffffff"},
        {"url", "file:///etc/passwd"},
        {"url", "ftp://127.0.0.1/a.jpg"},
        {"url", "gopher://127.0.0.1:70/a"},
        {"url", "//elsewhere.example/a.jpg"},
        {"url", ""},
        {"url", "library/metadata/1/thumb/1"},
        {"url", "/photo/:/transcode?url=/library/metadata/1/thumb/1&width=1&height=1"},
        {"url", "/%70hoto/:/transcode?url=/library/metadata/1/thumb/1&width=1&height=1"},
        {"url", "/library/../photo/:/transcode?url=/library/metadata/1/thumb/1&width=1&height=1"},
        {"url", "http://127.0.0.1:32400/photo%2F%3A%2Ftranscode?url=/a&width=1&height=1"},
        {"url", "/video/:/transcode/universal/decision?path=/library/metadata/1"},
    };
    for (const auto& [name, value] : refused) {
        std::map<std::string, std::string> parameters = good;
        // Only an empty height means that the parameter is left out. The empty url stays in the
        // request as an empty value, which is a case of its own.
        if (value.empty() && name == "height")
            parameters.erase(name);
        else
            parameters[name] = value;
        PhotoTranscodeOptions options;
        EXPECT_FALSE(readPhotoTranscodeOptions(photoRequest(parameters), parameters["url"], options)) << name << "=" << value;
    }
    // The counterpart to the list above: a path on this server and full web addresses are
    // accepted, and the scheme may be written in capitals.
    for (const std::string url : {"/library/metadata/1/thumb/1", "http://127.0.0.1:9/a.jpg", "HTTPS://127.0.0.1:9/a.jpg"}) {
        std::map<std::string, std::string> parameters = good;
        parameters["url"] = url;
        PhotoTranscodeOptions options;
        EXPECT_TRUE(readPhotoTranscodeOptions(photoRequest(parameters), url, options)) << url;
    }
}

// However a client writes a loopback address of this server, the image is read in process and a
// path back into the transcoder is refused; only another host is fetched over the web.
TEST(PhotoTranscode, EveryLoopbackFormOfThisServerIsThisServer) {
    // Host and port decide together: a loopback host on port 32400 is this server, while the same
    // host on port 9 counts as web. A user name before the host or a leading zero in the port must
    // not change the answer.
    const std::pair<const char*, PhotoSource> cases[] = {
        {"http://127.0.0.1:32400/library/metadata/1/thumb/2", PhotoSource::thisServer},
        {"http://[::1]:32400/library/metadata/1/thumb/2", PhotoSource::thisServer},
        {"http://[::ffff:127.0.0.1]:32400/library/metadata/1/thumb/2", PhotoSource::thisServer},
        {"http://[::1]:32400/photo/:/transcode?url=/a&width=1&height=1", PhotoSource::refused},
        {"http://[::ffff:127.0.0.1]:32400/photo/:/transcode?url=/a&width=1&height=1", PhotoSource::refused},
        {"http://127.0.0.2:32400/photo/:/transcode?url=/a&width=1&height=1", PhotoSource::refused},
        {"http://x@127.0.0.1:32400/library/metadata/1/thumb/2", PhotoSource::thisServer},
        {"http://0.0.0.0:32400/library/metadata/1/thumb/2", PhotoSource::thisServer},
        {"http://x@127.0.0.1:32400/photo/:/transcode?url=/a&width=1&height=1", PhotoSource::refused},
        {"http://127.0.0.1:032400/photo/:/transcode?url=/a&width=1&height=1", PhotoSource::refused},
        {"http://[2001:db8::1]:32400/library/metadata/1/thumb/2", PhotoSource::web},
        {"http://[::1]:9/a.jpg", PhotoSource::web},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(classifyPhotoUrl(url), expected) << url;
}

TEST(PhotoTranscode, ReadsOptionsWithTheirDefaults) {
    PhotoTranscodeOptions plain = optionsFor({{"url", "/a"}, {"width", "10"}, {"height", "20"}});
    EXPECT_EQ(plain.source, PhotoSource::thisServer);
    EXPECT_TRUE(plain.rotate);
    EXPECT_FALSE(plain.upscale);
    EXPECT_FALSE(plain.minSize);
    EXPECT_EQ(plain.chroma, 3);
    EXPECT_EQ(plain.blur, 0);
    EXPECT_EQ(plain.saturation, 100);
    EXPECT_EQ(plain.opacity, 100);

    // Values that cannot be used fall back without refusing the request: "x" as blur gives 0.
    // Flags are not read as words either, so "true" leaves minSize off while "1" turns upscale on.
    PhotoTranscodeOptions set = optionsFor({{"url", "http://127.0.0.1:9/a"},
                                            {"width", "10"},
                                            {"height", "20"},
                                            {"rotate", "0"},
                                            {"upscale", "1"},
                                            {"minSize", "true"},
                                            {"chromaSubsampling", "4:2:2"},
                                            {"blur", "x"},
                                            {"saturation", "50"},
                                            {"opacity", "7"}});
    EXPECT_EQ(set.source, PhotoSource::web);
    EXPECT_FALSE(set.rotate);
    EXPECT_TRUE(set.upscale);
    EXPECT_FALSE(set.minSize);
    EXPECT_EQ(set.chroma, 2);
    EXPECT_EQ(set.blur, 0);
    EXPECT_EQ(set.saturation, 50);
    EXPECT_EQ(set.opacity, 7);
}

TEST(PhotoTranscode, CacheFilesAreSharedOnlyByEquivalentRequests) {
    using Parameters = std::map<std::string, std::string>;
    const Parameters base = {{"url", "/library/metadata/7/thumb/1"}, {"width", "400"}, {"height", "300"}};
    // Copies the base request and overwrites or adds the given parameters, so entries do not
    // affect one another.
    auto with = [&](Parameters changes) {
        Parameters parameters = base;
        for (auto& [name, value] : changes) parameters[name] = value;
        return parameters;
    };
    // Defaults that are spelled out, an unknown chroma value and this server's full address all
    // come down to the same options. They must share one cache file, or the same image would be
    // made and stored several times.
    const std::vector<Parameters> same = {
        with({{"rotate", "1"}}),
        with({{"chromaSubsampling", "4:4:4"}}),
        with({{"chromaSubsampling", "fancy"}}),
        with({{"blur", "0"}, {"saturation", "100"}, {"opacity", "100"}}),
        with({{"url", "http://127.0.0.1:32400/library/metadata/7/thumb/1"}}),
        with({{"url", "https://127.0.0.1:32400/library/metadata/7/thumb/1"}}),
    };
    // Each entry has to differ from the base and from every other entry. A width of 40 with a
    // height of "0300" guards the separation of the fields: simply joined, both it and the base's
    // 400 and 300 would read "400300".
    const std::vector<Parameters> different = {
        with({{"rotate", "0"}}),
        with({{"chromaSubsampling", "4:2:0"}}),
        with({{"upscale", "1"}}),
        with({{"minSize", "1"}}),
        with({{"blur", "5"}}),
        with({{"background", "000005"}}),
        with({{"saturation", "50"}}),
        with({{"opacity", "50"}}),
        with({{"format", "jpg"}}),
        with({{"format", "png"}}),
        with({{"width", "40"}, {"height", "0300"}}),
        with({{"url", "/library/metadata/7/thumb/2"}}),
        with({{"url", "http://127.0.0.1:9/library/metadata/7/thumb/1"}}),
    };
    const std::string key = photoCacheKey(optionsFor(base));
    for (const Parameters& parameters : same) EXPECT_EQ(photoCacheKey(optionsFor(parameters)), key) << parameters.at("url");
    std::set<std::string> keys = {key};
    for (const Parameters& parameters : different) keys.insert(photoCacheKey(optionsFor(parameters)));
    // The set drops duplicates, so two requests sharing a key would make it smaller. With 13
    // entries and the base it must hold 14 keys.
    EXPECT_EQ(keys.size(), different.size() + 1);

    // The source copy never shares a file with a result, not even one with no size or changes.
    PhotoTranscodeOptions bare = optionsFor(with({{"width", "0"}, {"height", "0"}, {"rotate", "0"}}));
    EXPECT_NE(photoCacheKey(photoSourceOptions(bare)), photoCacheKey(bare));

    TempDir cache("vorn-photo-paths");
    const std::string png = photoCacheFilePath(cache.path, optionsFor(with({{"format", "png"}})));
    const std::string plain = photoCacheFilePath(cache.path, optionsFor(base));
    const std::string name = std::filesystem::path(plain).filename().string();
    // Files are spread over subdirectories named after the first two characters of the file name.
    // Working out the path also creates that subdirectory, as the next check shows, so a caller
    // can write to the path straight away.
    EXPECT_EQ(std::filesystem::path(plain).parent_path(), std::filesystem::path(cache.path) / name.substr(0, 2));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(plain).parent_path()));
    // The name is 40 characters plus a four-character extension. Without a requested format the
    // extension is .jpg, whatever the image turns out to be.
    EXPECT_EQ(name.size(), 40u + 4u);
    EXPECT_EQ(std::filesystem::path(plain).extension(), ".jpg");
    EXPECT_EQ(std::filesystem::path(png).extension(), ".png");
}

TEST_F(PhotoTranscodeCache, RefusalsTouchNoFile) {
    // The script would answer anything with 200, so a request that got past the checks would show
    // up in the list of addresses. The first request below lacks a height, the second has a scheme
    // that is not accepted.
    ScriptedServer server([](const std::string&) { return HttpReply::create(200, "x"); });
    EXPECT_EQ(transcode({{"url", "/library/metadata/1/thumb/1"}, {"width", "400"}})->status, 400);
    EXPECT_EQ(transcode({{"url", "file:///etc/passwd"}, {"width", "400"}, {"height", "400"}})->status, 400);
    EXPECT_TRUE(server.urls.empty());
    EXPECT_EQ(filesUnder(cache_.path), 0u);
}

TEST_F(PhotoTranscodeCache, ProcessorFailureDeletesTheCachedSource) {
    const std::string url = "/library/metadata/3/thumb/1";
    const std::string poster = cache_.path + "-poster.jpg";
    // The poster lies beside the cache directory and not in it, so it is not mistaken for a cached
    // file. It has to be removed by hand at the end.
    write(poster, encodedTestImage(30, 30, false));
    age(poster, std::chrono::hours(1));
    ScriptedServer server([&](const std::string&) { return HttpReply::createFileReply(poster, -1, -1, "image/jpeg"); });
    // Plants a source copy that is no image, as a damaged cache file would be. Without it the
    // request would fetch the real poster and never reach the failure.
    write(sourcePath(url), "not an image");
    // Copied after the poster last changed: its status-change time is now, and cannot be aged.
    age(sourcePath(url), -std::chrono::hours(1));
    EXPECT_EQ(transcode(box(url))->status, 415);
    // If the unreadable copy stayed, later requests would find it again and fail in the same way.
    // Deleting it is what lets the second request below succeed.
    EXPECT_FALSE(std::filesystem::exists(sourcePath(url)));
    EXPECT_FALSE(std::filesystem::exists(resultPath(box(url))));
    // The server was asked whether the copy may still be used, not for the image.
    EXPECT_EQ(server.urls.size(), 1u);
    // The next request fetches the image again.
    EXPECT_EQ(transcode(box(url))->status, 200);
    EXPECT_EQ(server.urls.size(), 2u);
    EXPECT_EQ(readWholeFile(sourcePath(url)), readWholeFile(poster));
    std::filesystem::remove(poster);
}

// A PNG whose header claims width x height: enough for a decoder to judge its size.
static std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    // The CRC-32 that PNG requires for its chunks, worked out bit by bit without a table.
    // Subtracting the lowest bit from zero gives a mask of all ones or all zeros, so the
    // polynomial is applied only when that bit is set.
    auto crc32 = [](const std::string& bytes) {
        uint32_t crc = 0xffffffffu;
        for (unsigned char byte : bytes) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // PNG stores its integers with the highest byte first, whatever the byte order of the machine,
    // so the bytes are picked out by shifting.
    auto big = [](uint32_t value) { return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)}; };
    // The length counts only the data, while the checksum covers the type and the data. Mixing
    // these up would make the header invalid, and the image would be refused for the wrong reason.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return big(uint32_t(data.size())) + type + data + big(crc32(type + data));
    };
    // Width and height take eight bytes and the rest five, the 13 bytes an IHDR must have. Depth 8
    // with colour type 6 means four bytes per pixel.
    const std::string ihdr = big(width) + big(height) + std::string{8, 6, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

TEST_F(PhotoTranscodeCache, ASourceOverThePixelCapIsRefusedBeforeDecoding) {
    const std::string url = "/library/metadata/6/thumb/1";
    // 400 megapixels: decoding it would take 1.6 GB.
    ScriptedServer server([](const std::string&) { return HttpReply::create(200, pngHeaderOnly(20000, 20000), "image/png"); });
    // The same status as for an unreadable image. Neither the result nor the fetched source may be
    // left behind, so a refused image takes up no room in the cache.
    EXPECT_EQ(transcode(box(url))->status, 415);
    EXPECT_FALSE(std::filesystem::exists(resultPath(box(url))));
    EXPECT_FALSE(std::filesystem::exists(sourcePath(url)));
}

TEST_F(PhotoTranscodeCache, ServesFreshResultsAndRemakesOldOnesButLibraryImages) {
    const std::string web = "http://127.0.0.1:9/poster.png", library = "/library/metadata/4/thumb/1";
    // The library's own image, answered from memory: a file written for the test changed just
    // now (its status-change time cannot be aged), so no result made before would stand for it.
    ScriptedServer server([&](const std::string& url) {
        // The web address gets 404 here, so when its result is remade with status 200 the pixels
        // can only have come from the planted source copy.
        return url == library ? HttpReply::create(200, encodedTestImage(80, 80, true), "image/png") : HttpReply::create(404);
    });
    // Both addresses start out alike, with a good source copy and a result that is eight days old
    // and no image at all. Any difference in the replies is therefore due to the kind of source.
    for (const std::string& url : {web, library}) {
        write(sourcePath(url), encodedTestImage(80, 80, true));
        write(resultPath(box(url)), "stale result");
        age(resultPath(box(url)), std::chrono::hours(24 * 8));
    }
    HttpReplyPtr remade = transcode(box(web));
    ASSERT_EQ(remade->status, 200);
    // A reply from memory shows that the image was made for this request, while one read from the
    // cache comes as a file. The new bytes must also have replaced the old result on disk.
    EXPECT_EQ(remade->kind(), ReplyKind::memory);
    EXPECT_EQ(remade->getHeader("Content-Type"), "image/png");
    EXPECT_EQ(decodeTestImage(remade->body).width, 40);
    EXPECT_EQ(readWholeFile(resultPath(box(web))), remade->body);

    HttpReplyPtr kept = transcode(box(library));
    // The old result is handed out as it is: its text is not an image, so a file reply also shows
    // that it was not decoded or remade.
    ASSERT_EQ(kept->kind(), ReplyKind::file);
    EXPECT_EQ(kept->file()->path, resultPath(box(library)));

    HttpReplyPtr cached = transcode(box(web));
    ASSERT_EQ(cached->kind(), ReplyKind::file);
    // No format was requested, so the cached file is named .jpg although it holds a PNG. The
    // content type must not simply follow the extension.
    EXPECT_EQ(cached->getHeader("Content-Type"), "image/png");
}

// A cached poster is a copy of what the server answered someone: one the server now refuses
// (another account's library, an item removed) is not handed out from the cache, and one whose
// file was written again since (a new poster under the same address) is made afresh.
TEST_F(PhotoTranscodeCache, CachedCopiesGoOnlyToWhomTheServerStillGivesTheImageAsItIsNow) {
    const std::string url = "/library/metadata/7/thumb/1";
    const std::string poster = cache_.path + "-poster.jpg";
    write(poster, encodedTestImage(80, 40, false));
    age(poster, std::chrono::hours(1));
    // The script captures this flag by reference, so the same server can start and stop refusing
    // between requests while the cache stays as it is.
    bool refusing = false;
    ScriptedServer server([&](const std::string& asked) {
        if (refusing || asked != url) return HttpReply::create(403);
        return HttpReply::createFileReply(poster, -1, -1, "image/jpeg");
    });
    ASSERT_EQ(transcode(box(url))->status, 200);
    ASSERT_TRUE(std::filesystem::exists(resultPath(box(url))));
    ASSERT_TRUE(std::filesystem::exists(sourcePath(url)));

    refusing = true;
    // The first size has a finished result in the cache, the other has only the source copy to be
    // made from. Both ways out of the cache must be closed while the server refuses, and its 403
    // reaches the client as 404.
    const std::map<std::string, std::string> otherSize = {{"url", url}, {"width", "20"}, {"height", "20"}};
    for (const auto& asked : {box(url), otherSize}) {
        HttpReplyPtr reply = transcode(asked);
        EXPECT_EQ(reply->status, 404) << asked.at("width");
        EXPECT_EQ(reply->kind(), ReplyKind::memory) << asked.at("width");
    }

    refusing = false;
    // The first poster was wide, 80x40, and this one is tall, 20x80. A width below the height in
    // the reply therefore proves that the new poster was used.
    write(poster, encodedTestImage(20, 80, false));
    for (const auto& asked : {box(url), otherSize}) {
        HttpReplyPtr reply = transcode(asked);
        ASSERT_EQ(reply->status, 200) << asked.at("width");
        ASSERT_EQ(reply->kind(), ReplyKind::memory) << asked.at("width");
        const DecodedTestImage decoded = decodeTestImage(reply->body);
        EXPECT_LT(decoded.width, decoded.height) << asked.at("width");
    }
    std::filesystem::remove(poster);
}

// A poster written again while a request was still resizing the one it had read: the copies
// that request leaves behind are of the poster before, however late they were written.
TEST_F(PhotoTranscodeCache, APosterWrittenWhileItWasResizedIsMadeAfreshNextTime) {
    const std::string url = "/library/metadata/8/thumb/1";
    const std::string poster = cache_.path + "-poster.jpg";
    write(poster, encodedTestImage(80, 40, false));
    ScriptedServer server([&](const std::string& asked) {
        return asked == url ? HttpReply::createFileReply(poster, -1, -1, "image/jpeg") : HttpReply::create(404);
    });
    // Takes the later of the modification and status-change times, to the nanosecond. The
    // modification time alone can be set to any value, while the status-change time moves with
    // every write.
    const auto changedAt = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return std::max(std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec),
                        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    };

    // The request has read the poster and stored its copy of it once the source copy is there;
    // it then waits to store its result.
    lock_.acquire(resultPath(box(url)));
    // The async policy is needed: a deferred call would not start until get(), and the wait below
    // would never see the source copy.
    std::future<HttpReplyPtr> first = std::async(std::launch::async, [&] { return transcode(box(url)); });
    // Waiting for the file instead of sleeping gives the earliest moment at which the old poster
    // has been read. The loop is bounded, so a request that never stores its copy fails the check
    // below and does not spin for ever.
    for (int i = 0; i < 1000000 && !std::filesystem::exists(sourcePath(url)); ++i) std::this_thread::yield();
    ASSERT_TRUE(std::filesystem::exists(sourcePath(url)));
    write(poster, encodedTestImage(20, 80, false));
    // The result is stored on a later tick of the file system's clock than the new poster.
    const std::string probe = cache_.path + "-probe";
    write(probe, "");
    // File times can advance in coarse steps, so two quick writes may carry the same stamp. The
    // probe is rewritten until its stamp is later than the poster's, and only then is the request
    // allowed to store its result. The result is thus newer than the new poster although it shows
    // the old one.
    for (int i = 0; i < 1000000 && changedAt(probe) <= changedAt(poster); ++i) write(probe, "");
    ASSERT_GT(changedAt(probe), changedAt(poster));
    lock_.release(resultPath(box(url)));
    ASSERT_EQ(first.get()->status, 200);

    // The first size could be answered from the late result, the second from the old source copy.
    // Neither may be used, so both replies have to show the tall poster.
    for (const auto& asked : {box(url), std::map<std::string, std::string>{{"url", url}, {"width", "20"}, {"height", "20"}}}) {
        HttpReplyPtr reply = transcode(asked);
        ASSERT_EQ(reply->status, 200) << asked.at("width");
        const DecodedTestImage decoded =
            decodeTestImage(reply->kind() == ReplyKind::file ? readWholeFile(reply->file()->path) : reply->body);
        EXPECT_LT(decoded.width, decoded.height) << asked.at("width");
    }
    std::filesystem::remove(poster);
    std::filesystem::remove(probe);
}

TEST_F(PhotoTranscodeCache, FollowsRelativeRedirectsInProcessWithTheSize) {
    const std::string jpeg = encodedTestImage(120, 60, false);
    ScriptedServer server([&](const std::string& url) -> HttpReplyPtr {
        if (url == "/library/metadata/5/thumb/1") {
            auto reply = HttpReply::create(302);
            reply->addHeader("Location", "/library/metadata/5/thumb/2");
            return reply;
        }
        // The relative target is completed with this server's address and the requested size
        // before it is fetched. The script matches the whole address, so the order of the two
        // parameters counts too.
        if (url == "http://127.0.0.1:32400/library/metadata/5/thumb/2?height=40&width=40")
            return HttpReply::create(200, jpeg, "image/jpeg");
        return HttpReply::create(404);
    });
    // Built by hand because the fixture's helper sends neither an account nor headers. The
    // parameter claims account 1 while the request belongs to account 3; the headers expected
    // below carry 3, so the claim must have no effect.
    HttpRequest request = photoRequest(box("/library/metadata/5/thumb/1"));
    request.parameters["X-Vorn-Account-ID"] = "1";
    request.accountId = 3;
    request.headers.emplace_back("X-Vorn-Token", "secret");
    HttpReplyPtr reply = handlePhotoTranscode(request, "/library/metadata/5/thumb/1", cache_.path, lock_, ScriptedServer::fetch);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(reply->getHeader("Content-Type"), "image/jpeg");
    const DecodedTestImage decoded = decodeTestImage(reply->body);
    EXPECT_EQ(decoded.format, FIF_JPEG);
    EXPECT_EQ(decoded.width, 40);
    // The 120x60 source has to fit into 40x40 with its shape kept: a third of each side gives
    // 40x20.
    EXPECT_EQ(decoded.height, 20);
    EXPECT_EQ(server.urls.size(), 2u);
    const HttpRequest::HeaderList expected = {{"X-Vorn-Token", "secret"}, {"X-Vorn-Account-ID", "3"}};
    EXPECT_EQ(server.lastHeaders, expected);
    // The copy is stored under the address first asked for, not the one it was redirected to, and
    // holds the fetched bytes unchanged.
    EXPECT_EQ(readWholeFile(sourcePath("/library/metadata/5/thumb/1")), jpeg);
}

TEST_F(PhotoTranscodeCache, InProcessAnswersThatHoldNoImageGive404) {
    // The path climbs out of the cache directory to a file beside it. It has to lie outside
    // because each case below deletes that directory, and the file reply still needs the image.
    const std::string file = cache_.path + "/../" + std::filesystem::path(cache_.path).filename().string() + "-image.jpg";
    const std::string jpeg = encodedTestImage(30, 30, false);
    write(file, jpeg);
    struct Case {
        const char* name;
        std::function<HttpReplyPtr()> answer;
        int status;
        std::size_t calls;
    };
    // The redirecting answer points back to the address asked for, so only the limit ends it: one
    // first call and one for each redirect allowed. A redirect to a file address is not followed
    // at all, hence a single call.
    const std::vector<Case> cases = {
        {"a file reply", [&] { return HttpReply::createFileReply(file, -1, -1, "image/jpeg"); }, 200, 1},
        {"forbidden", [] { return HttpReply::create(403); }, 404, 1},
        {"empty body", [] { return HttpReply::create(200); }, 404, 1},
        {"no answer", [] { return HttpReplyPtr(); }, 404, 1},
        {"endless redirects",
         [] {
             auto reply = HttpReply::create(301);
             reply->addHeader("Location", "/library/metadata/6/thumb/1");
             return reply;
         },
         404, kMaxPhotoInProcessRedirects + 1},
        {"redirect to another scheme",
         [] {
             auto reply = HttpReply::create(302);
             reply->addHeader("Location", "file:///etc/passwd");
             return reply;
         },
         404, 1},
    };
    for (const Case& c : cases) {
        // The first case leaves a copy of the image behind. Emptying the cache before each case
        // keeps that copy from playing a part in the later ones, which must end without an image.
        std::filesystem::remove_all(cache_.path);
        std::filesystem::create_directories(cache_.path);
        // Created inside the loop, so the list of calls starts empty for each case and the
        // previous script has already been removed.
        ScriptedServer server([&](const std::string&) { return c.answer(); });
        EXPECT_EQ(transcode(box("/library/metadata/6/thumb/1"))->status, c.status) << c.name;
        EXPECT_EQ(server.urls.size(), c.calls) << c.name;
    }
    std::filesystem::remove(file);
}

TEST(ImageProcessor, FitsTheBoxAndFlattensAlphaOntoTheBackground) {
    const ImageProcessor& processor = ImageProcessor::GetSingleton();
    const std::string png = encodedTestImage(200, 100, true, true);
    const DecodedTestImage flat =
        decodeTestImage(processor.transcodeImage(png, "jpg", 400, 400, false, false, true, 3, "00ff00", 0, 100, 100));
    // Without upscaling, a 200x100 image stays at its size in a 400x400 box. The colours below are
    // tested against limits and not exact values, because JPEG does not keep them exactly.
    EXPECT_EQ(flat.format, FIF_JPEG);
    EXPECT_EQ(flat.width, 200);
    EXPECT_EQ(flat.height, 100);
    EXPECT_LT(flat.pixel.rgbRed, 40);  // the transparent half shows the green background
    EXPECT_GT(flat.pixel.rgbGreen, 200);

    // With upscaling on, the box allows a factor of 2, so 200x100 grows to 400x200. An empty
    // format keeps the source's own, here PNG.
    const DecodedTestImage grown = decodeTestImage(processor.transcodeImage(png, "", 400, 400, true, false, true, 3, "", 0, 100, 100));
    EXPECT_EQ(grown.format, FIF_PNG);
    EXPECT_EQ(grown.width, 400);
    EXPECT_EQ(grown.height, 200);
    // Input that cannot be decoded gives an empty string and no exception, so callers have to test
    // for an empty result.
    EXPECT_TRUE(processor.transcodeImage("not an image", "jpg", 400, 400, false, false, true, 3, "", 0, 100, 100).empty());
}
