// Part and stream files: what each stored path or requested name serves, and that nothing
// outside the section's locations or the downloaded media store is ever handed out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/Library/Endpoints/ExtrasDownload.h"
#include "server/Library/Endpoints/LibraryFileReplies.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/base/UrlSplitting.h"
#include "server/runtime/FileHashes.h"
#include "server/runtime/Preferences.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/LoopbackPort.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

namespace fs = std::filesystem;

class RefusingFilter : public RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int sectionId) override { return sectionId != 1; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

class LibraryFileReplyTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        lib = root + "/lib";
        media = getApplicationSupportPath("Media/localhost") + "/subs";
        for (const std::string& dir : {lib, root + "/libx", root + "/outside", media}) fs::create_directories(dir);
        for (const std::string& name : {lib + "/film.mkv", lib + "/film.srt", lib + "/film.ass", root + "/libx/secret.mkv",
                                        root + "/outside/secret.mkv", root + "/outside/secret.srt", media + "/x.srt", lib + "/Film.en.SRT"})
            std::ofstream(name) << name;
        std::ofstream(lib + "/film.strm") << "https://films.invalid/film.mkv\n";
        std::ofstream(lib + "/bad.strm") << "file:///etc/passwd";
        // As a Windows editor saves it: a byte-order mark first, CR LF last.
        std::ofstream(lib + "/marked.STRM") << "\xEF\xBB\xBFhttps://films.invalid/marked.mkv\r\n";
        fs::create_symlink(root + "/outside/secret.mkv", lib + "/link.mkv");
        fs::create_symlink(root + "/outside/secret.srt", lib + "/film.vtt");
        exec(
            "insert into library_sections (id, name, section_type, uuid) values (1,'Films',1,'u1');"
            "insert into section_locations (id, library_section_id, root_path) values (1,1,'" +
            lib +
            "');"
            "insert into metadata_items (id, library_section_id, metadata_type, title) values (1,1,1,'Film');"
            "insert into media_items (id, library_section_id, metadata_item_id) values (1,1,1);");
        const std::pair<int, std::string> parts[] = {
            {1, lib + "/film.mkv"},    {2, lib + "/../outside/secret.mkv"},
            {3, lib + "/link.mkv"},    {4, root + "/libx/secret.mkv"},
            {5, lib + "/film.strm"},   {6, lib + "/bad.strm"},
            {7, "/etc/passwd"},        {8, "film.mkv"},
            {9, lib + "/missing.mkv"}, {10, lib + "/marked.STRM"},
        };
        for (const auto& [id, file] : parts)
            exec("insert into media_parts (id, media_item_id, hash, file) values (" + std::to_string(id) + ",1,'h" + std::to_string(id) +
                 "','" + file + "')");
        const std::pair<int, std::string> streams[] = {
            {10, "file://" + lib + "/film.ass"},          {12, "media:///subs/x.srt"},
            {13, "media:///../../../outside/secret.srt"}, {14, "file://" + root + "/outside/secret.srt"},
            {15, "https://subs.invalid/x.srt"},           {16, "file://" + lib + "/../outside/secret.srt"},
            {17, "file://" + lib + "/film.mkv"},          {18, "file://" + lib + "/Film.en.SRT"},
        };
        for (const auto& [id, url] : streams)
            exec("insert into media_streams (id, media_item_id, media_part_id, url, \"index\") values (" + std::to_string(id) + ",1,1,'" +
                 url + "',-1)");
        exec("insert into media_streams (id, media_item_id, media_part_id, \"index\") values (11,1,1,0)");
    }

    HttpReplyPtr get(const std::string& uri, std::shared_ptr<RequestAccessFilter> filter = nullptr) {
        HttpRequest request;
        request.method = "GET";
        request.uri = uri;
        request.prepare(nullptr);
        request.remoteAddress = peer;
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        request.accessFilter = std::move(filter);
        return handler.handle(request);
    }

    LibraryRequestHandler handler;
    std::string peer = "127.0.0.1";
    std::string lib;
    std::string media;
};

TEST_F(LibraryFileReplyTest, ServesOnlyFilesInsideTheirRoots) {
    struct Case {
        const char* uri;
        int status;
        std::string served;  // the file handed to the connection under root ("media:" the media store), "" for none
    } const cases[] = {
        {"/library/parts/1/file.mkv", 200, "/lib/film.mkv"},
        {"/library/parts/1", 200, "/lib/film.mkv"},
        {"/library/parts/1/..%2F..%2Foutside%2Fsecret.mkv", 200, "/lib/film.mkv"},  // the name never picks the file
        {"/library/parts/1/thumb.tbn", 404, ""},
        {"/library/parts/1/indexes/sd/4000", 404, ""},  // a preview image, which is no part of the film
        {"/library/parts/1/indexes/sd/-2000", 404, ""},
        {"/library/parts/1/indexes", 404, ""},
        {"/library/parts/2/x.mkv", 404, ""},                     // ".." out of the location
        {"/library/parts/3/x.mkv", 200, "/outside/secret.mkv"},  // a link the library holds
        {"/library/parts/4/x.mkv", 404, ""},                     // a sibling folder sharing the location's prefix
        {"/library/parts/6", 404, ""},                           // a .strm naming another scheme
        {"/library/parts/7", 404, ""},
        {"/library/parts/8", 404, ""},  // relative stored path
        {"/library/parts/9", 404, ""},
        {"/library/parts/99", 404, ""},
        {"/library/parts/1%2F..", 400, ""},
        {"/library/parts/%2e%2e", 400, ""},
        {"/library/parts/%252e%252e%252f1", 400, ""},
        {"/library/streams/10.srt", 200, "/lib/film.srt"},  // the sibling in the asked format
        {"/library/streams/10.ass", 200, "/lib/film.ass"},
        {"/library/streams/10", 200, "/lib/film.ass"},
        {"/library/streams/10.mkv", 404, ""},                     // not a subtitle: the media beside it stays out
        {"/library/streams/10.vtt", 200, "/outside/secret.srt"},  // the sibling is a link the library holds
        {"/library/streams/10.SRT", 404, ""},                     // no such file, and no case folding onto film.srt
        {"/library/streams/18.srt", 200, "/lib/Film.en.SRT"},     // a file saved with its extension in capitals
        {"/library/streams/18.SRT", 200, "/lib/Film.en.SRT"},
        {"/library/streams/18", 200, "/lib/Film.en.SRT"},
        {"/library/streams/11.srt", 501, ""},
        {"/library/streams/12.srt", 200, "media:/x.srt"},
        {"/library/streams/13.srt", 404, ""},
        {"/library/streams/14.srt", 404, ""},
        {"/library/streams/15.srt", 404, ""},
        {"/library/streams/16.srt", 404, ""},
        {"/library/streams/17", 404, ""},
        {"/library/streams/abc.srt", 400, ""},
        {"/library/streams/..%2F10.srt", 400, ""},
        {"/library/streams/98.srt", 404, ""},
    };
    for (const Case& c : cases) {
        HttpReplyPtr reply = get(c.uri);
        EXPECT_EQ(reply->status, c.status) << c.uri;
        const std::string served = reply->file() ? reply->file()->path : "";
        std::string expected = c.served;
        if (!expected.empty()) expected = expected.rfind("media:", 0) == 0 ? media + expected.substr(6) : root + expected;
        EXPECT_EQ(served, expected.empty() ? "" : fs::weakly_canonical(expected).string()) << c.uri;
    }
}

TEST_F(LibraryFileReplyTest, PartRepliesCarryTheHashAndFollowOnlyWebAddresses) {
    // The tag is the hash of the file as the part's save takes it.
    std::string hash;
    std::string openSubtitleHash;
    computeFileHashes(lib + "/film.mkv", hash, openSubtitleHash);
    exec("update media_parts set hash='" + hash + "' where id=1");
    EXPECT_EQ(get("/library/parts/1/file.mkv")->getHeader("ETag"), "\"" + hash + "\"");
    HttpReplyPtr strm = get("/library/parts/5/file.strm");
    EXPECT_EQ(strm->status, 301);
    EXPECT_EQ(strm->getHeader("Location"), "https://films.invalid/film.mkv");
    HttpReplyPtr marked = get("/library/parts/10/file");
    EXPECT_EQ(marked->status, 301);
    EXPECT_EQ(marked->getHeader("Location"), "https://films.invalid/marked.mkv");
    // Longer than any address such a file holds: its first part would send the player elsewhere.
    std::ofstream(lib + "/long.strm") << "https://films.invalid/" << std::string(5000, 'a') << ".mkv";
    exec("insert into media_parts (id, media_item_id, file) values (11,1,'" + lib + "/long.strm')");
    HttpReplyPtr cut = get("/library/parts/11/file.strm");
    EXPECT_EQ(cut->status, 404) << cut->getHeader("Location").size();
}

// Media kept on another disk and linked into the library, file by file or folder by folder, is
// served; a ".." after a linked folder still leads nowhere outside the library.
TEST_F(LibraryFileReplyTest, ServesFilesThroughLinksTheLibraryHolds) {
    fs::create_directory_symlink(root + "/outside", lib + "/away");
    fs::create_directory_symlink(root + "/outside", lib + "/up");
    exec("insert into media_parts (id, media_item_id, file) values (20,1,'" + lib + "/away/secret.mkv'),(21,1,'" + lib +
         "/up/../libx/secret.mkv'),(22,1,'" + lib + "/away/')");
    exec("insert into media_streams (id, media_item_id, media_part_id, url, \"index\") values (20,1,1,'file://" + lib +
         "/away/secret.srt',-1),(21,1,1,'file://" + lib + "/up/../libx/secret.srt',-1)");
    std::ofstream(root + "/libx/secret.srt") << "x";
    const std::pair<const char*, std::string> cases[] = {
        {"/library/parts/20", root + "/outside/secret.mkv"},       {"/library/parts/21", ""},       {"/library/parts/22", ""},
        {"/library/streams/20.srt", root + "/outside/secret.srt"}, {"/library/streams/21.srt", ""},
    };
    for (const auto& [uri, served] : cases) {
        HttpReplyPtr reply = get(uri);
        EXPECT_EQ(reply->status, served.empty() ? 404 : 200) << uri;
        EXPECT_EQ(reply->file() ? reply->file()->path : "", served.empty() ? "" : fs::weakly_canonical(served).string()) << uri;
    }
}

// Rows a synced server brought (in the identifier blocks from 2^28 up) name that server's folders
// and files, which on this machine belong to no library: no route reads, deletes or writes beside
// a file through them, even where such a location covers the file.
TEST_F(LibraryFileReplyTest, LocationsOfASyncedServerAreNoRootsHere) {
    const std::string outside = root + "/outside";
    exec(
        "insert into library_sections (id, name, section_type, uuid) values (268435457,'Synced',1,'u2');"
        "insert into section_locations (id, library_section_id, root_path) values (268435458,268435457,'" +
        outside +
        "'),(268435459,268435457,'/');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (268435461,268435457,1,'g9','Heat');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (268435462,268435457,268435461);"
        "insert into media_parts (id, media_item_id, file) values (268435463,268435462,'" +
        outside +
        "/secret.mkv');"
        "insert into media_streams (id, media_item_id, media_part_id, url, \"index\") values (268435465,268435462,268435463,'file://" +
        outside + "/secret.srt',-1)");
    for (const char* uri : {"/library/parts/268435463/file.mkv", "/library/parts/268435463/1/file.mkv", "/library/streams/268435465.srt"}) {
        HttpReplyPtr reply = get(uri);
        EXPECT_EQ(reply->status, 404) << uri;
        EXPECT_EQ(reply->file(), nullptr) << uri;
    }

    // Refused before the lookup service is asked, so an address nothing answers on will do.
    Preferences::instance()->platformSetString(kExtrasLookupServerPreference, "http://127.0.0.1:" + std::to_string(closedPort()));
    HttpRequest extra = libraryRequest("POST", "/library/metadata/268435461/extras?url=u");
    EXPECT_EQ(handler.handle(extra)->status, 404);
    Preferences::instance()->platformSetString(kExtrasLookupServerPreference, "");

    Preferences::instance()->platformSetBool("allowMediaDeletion", true);
    HttpRequest removal = libraryRequest("DELETE", "/library/metadata/268435461");
    EXPECT_NE(handler.handle(removal)->status, 200);
    EXPECT_TRUE(fs::exists(outside + "/secret.mkv"));
    Preferences::instance()->platformSetBool("allowMediaDeletion", false);
}

// A phone's synced copies are kept by the sync store under the working directory, and their rows
// name them by that relative path; players on other devices reach them on this server's port.
// Only the part's own copy there is served, never another relative path a synced row names.
TEST_F(LibraryFileReplyTest, ASyncedPartIsServedFromItsCopyInTheSyncStore) {
    const std::string store = root + "/support";
    const std::string parts = store + "/_Global/Sync/media_parts/";
    for (const char* id : {"268435463", "268435464", "268435466", "268435467"}) fs::create_directories(parts + id);
    fs::create_directories(store + "/Accounts");
    std::ofstream(parts + "268435463/key.mp4") << "synced film";
    std::ofstream(parts + "268435464/key") << "no extension";
    std::ofstream(store + "/Accounts/secret") << "secret";
    fs::create_symlink(store + "/Accounts/secret", parts + "268435466/key.mp4");
    exec(
        "insert into library_sections (id, name, section_type, uuid) values (268435457,'Synced',1,'u2');"
        "insert into section_locations (id, library_section_id, root_path) values (268435458,268435457,'/films');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (268435461,268435457,1,'g9','Heat');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (268435462,268435457,268435461);");
    struct Case {
        int id;
        std::string stored;
        std::string served;  // under the store, "" for none
    } const cases[] = {
        {268435463, "_Global/Sync/media_parts/268435463/key.mp4", "/_Global/Sync/media_parts/268435463/key.mp4"},
        {268435464, "_Global/Sync/media_parts/268435464/key", "/_Global/Sync/media_parts/268435464/key"},
        {268435465, "_Global/Sync/media_parts/268435463/key.mp4", ""},  // another part's copy
        {268435466, "_Global/Sync/media_parts/268435466/key.mp4", ""},  // a link out of the store
        {268435467, "_Global/Sync/media_parts/268435467/key.mp4/../../../../Accounts/secret", ""},
        {268435468, "Accounts/secret", ""},
        {268435469, "_Global/Sync/media_parts/268435469/key.mp4", ""},  // not landed
        {8, "film.mkv", ""},                                            // a row of this server's own
    };
    for (const Case& c : cases)
        exec("insert or replace into media_parts (id, media_item_id, file) values (" + std::to_string(c.id) + ",268435462,'" + c.stored +
             "')");
    const fs::path previous = fs::current_path();
    fs::current_path(store);
    for (const Case& c : cases) {
        HttpReplyPtr reply = get("/library/parts/" + std::to_string(c.id) + "/file.mp4");
        EXPECT_EQ(reply->status, c.served.empty() ? 404 : 200) << c.stored;
        EXPECT_EQ(reply->file() ? reply->file()->path : "", c.served.empty() ? "" : fs::weakly_canonical(store + c.served).string())
            << c.stored;
    }
    // Offline, the synced film's preview images are asked of this server too.
    HttpReplyPtr preview = get("/library/parts/268435463/indexes/sd/4000");
    EXPECT_EQ(preview->status, 404);
    EXPECT_EQ(preview->file(), nullptr);

    // A peer on the same subnet counts as local elsewhere, but a synced copy is the user's to
    // share: only this device, or whom the embedding program's rule names, reads it.
    struct PeerCase {
        std::string peer;
        bool ruleSet;
        int status;
    } const peers[] = {
        {"127.0.0.1", false, 200},       {"::1", false, 200},      {"::ffff:127.0.0.1", false, 200},
        {"127.0.0.2", false, 403},       {"", false, 403},         {"127.0.0.2", true, 200},
        {"::ffff:127.0.0.2", true, 200}, {"127.0.0.3", true, 403}, {"127.0.0.1", true, 200},
    };
    std::vector<std::string> asked;
    for (const PeerCase& c : peers) {
        if (c.ruleSet)
            setSyncedCopyPeerCheck([&asked](const std::string& address) {
                asked.push_back(address);
                return address == "127.0.0.2";
            });
        else
            setSyncedCopyPeerCheck(nullptr);
        peer = c.peer;
        EXPECT_EQ(get("/library/parts/268435463/file.mp4")->status, c.status) << c.peer << " " << c.ruleSet;
        // Nothing but a synced copy is held back from a peer.
        EXPECT_EQ(get("/library/parts/1/file.mkv")->status, 200) << c.peer;
    }
    setSyncedCopyPeerCheck(nullptr);
    peer = "127.0.0.1";
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.2", "127.0.0.2", "127.0.0.3"}));
    fs::current_path(previous);
}

TEST_F(LibraryFileReplyTest, RefusedSectionAnswers403BeforeAnyFile) {
    auto filter = std::make_shared<RefusingFilter>();
    for (const char* uri : {"/library/parts/1/file.mkv", "/library/parts/2", "/library/parts/1/indexes/sd/0", "/library/streams/10.srt",
                            "/library/streams/11.srt"})
        EXPECT_EQ(get(uri, filter)->status, 403) << uri;
}

}  // namespace
