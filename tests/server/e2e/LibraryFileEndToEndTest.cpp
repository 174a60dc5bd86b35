// Part files through the real program: byte ranges as a player asks for them, and request
// paths that try to leave the library get nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/runtime/FileHashes.h"
#include "tests/server/e2e/LibraryServerSuite.h"

using namespace vorn::test;

namespace {

class LibraryFiles : public LibraryServerSuite<LibraryFiles> {
protected:
    static void SetUpTestSuite() {
        LibraryServerSuite::SetUpTestSuite();
        const std::string lib = server_->fixture().root() + "/served";
        std::filesystem::create_directories(lib);
        content_.clear();
        for (int i = 0; i < 1000; ++i) content_ += static_cast<char>('a' + i % 26);
        std::ofstream(lib + "/film.mkv", std::ios::binary) << content_;
        std::ofstream(server_->fixture().root() + "/secret.txt") << "secret";
        // Hashed as the part's save hashes it; the second film is replaced after its save.
        tag_ = "\"" + hashOf(lib + "/film.mkv") + "\"";
        std::ofstream(lib + "/replaced.mkv", std::ios::binary) << std::string(1000, 'o');
        replacedTag_ = "\"" + hashOf(lib + "/replaced.mkv") + "\"";
        std::ofstream(lib + "/replaced.mkv", std::ios::binary) << std::string(1000, 'n');
        sqlite3* db = LibraryFixture::openWaitingForLocks(server_->fixture().file());
        LibraryFixture::exec(db,
                             "insert into library_sections (id, name, section_type, uuid) values (900,'Served',1,'u900');"
                             "insert into section_locations (id, library_section_id, root_path) values (900,900,'" +
                                 lib +
                                 "');"
                                 "insert into metadata_items (id, library_section_id, metadata_type, title) values (900,900,1,'F');"
                                 "insert into media_items (id, library_section_id, metadata_item_id) values (900,900,900);"
                                 "insert into media_parts (id, media_item_id, hash, file) values (900,900,'" +
                                 tag_.substr(1, tag_.size() - 2) + "','" + lib +
                                 "/film.mkv');"
                                 "insert into metadata_items (id, library_section_id, metadata_type, title) values (902,900,1,'R');"
                                 "insert into media_items (id, library_section_id, metadata_item_id) values (902,900,902);"
                                 "insert into media_parts (id, media_item_id, hash, file) values (902,902,'" +
                                 replacedTag_.substr(1, replacedTag_.size() - 2) + "','" + lib + "/replaced.mkv');");
        // Sidecars as people keep them: UTF-16 with its mark, Latin-1, and one left empty.
        utf16_ = std::string("\xFF\xFE", 2);
        for (char c : std::string("1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n")) utf16_ += std::string{c, '\0'};
        latin1_ = "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9 cr\xE8me\n";
        const std::pair<const char*, std::string> sidecars[] = {
            {"film.en.forced.srt", utf16_}, {"film.fr.srt", latin1_}, {"film.de.srt", ""}};
        int id = 900;
        for (const auto& [name, bytes] : sidecars) {
            std::ofstream(lib + "/" + name, std::ios::binary) << bytes;
            LibraryFixture::exec(db,
                                 "insert into media_streams (id, stream_type_id, media_item_id, media_part_id, url, \"index\", codec) "
                                 "values (" +
                                     std::to_string(id++) + ",3,900,900,'file://" + lib + "/" + name + "',-1,'srt');");
        }
        sqlite3_close(db);
    }
    static std::string hashOf(const std::string& path) {
        std::string hash;
        std::string openSubtitleHash;
        vorn::server::computeFileHashes(path, hash, openSubtitleHash);
        return hash;
    }
    static inline std::string content_;
    static inline std::string tag_;
    static inline std::string replacedTag_;
    static inline std::string utf16_;
    static inline std::string latin1_;
};

// A sidecar reaches the player byte for byte, whatever its encoding, whole or by ranges.
TEST_F(LibraryFiles, SidecarsAreServedAsTheyAreStored) {
    struct Case {
        const char* target;
        const char* range;
        long status;
        std::string body;
    } const cases[] = {
        {"/library/streams/900.srt", "", 200, utf16_},
        {"/library/streams/900", "", 200, utf16_},
        {"/library/streams/900.srt", "bytes=0-1", 206, utf16_.substr(0, 2)},
        {"/library/streams/900.srt", "bytes=-4", 206, utf16_.substr(utf16_.size() - 4)},
        {"/library/streams/901.srt", "", 200, latin1_},
        {"/library/streams/901.srt", "bytes=10-", 206, latin1_.substr(10)},
        {"/library/streams/902.srt", "", 200, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> headers;
        if (*c.range) headers.push_back(std::string("Range: ") + c.range);
        LibraryReply reply = server_->get(c.target, headers);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.range;
        EXPECT_EQ(reply.body, c.body) << c.target << " " << c.range;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size())) << c.target << " " << c.range;
    }
    // The listing hands out the keys the player asks for, one per sidecar, in the order of their names.
    XmlAnswer item(server_->get("/library/metadata/900").body);
    EXPECT_EQ(item.values("//Part[@id='900']/Stream[@streamType='3']/@key"),
              (std::vector<std::string>{"/library/streams/902", "/library/streams/900", "/library/streams/901"}));
    LibraryReply head = server_->request("HEAD", "/library/streams/901.srt");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(latin1_.size()));
}

// What a client got wrong is answered with a 4xx, never a 500, and the log says why.
TEST_F(LibraryFiles, ClientMistakesGetA4xxAndTheLogSaysWhy) {
    struct Case {
        const char* method;
        const char* target;
        std::vector<std::string> headers;
        long status;
        const char* logged;
    } const cases[] = {
        {"GET", "/photo/:/transcode?url=%2Fidentity&width=400&height=400", {}, 415, "[/identity] is not an image"},
        {"GET",
         "/photo/:/transcode?url=%2Flibrary%2Fparts%2F900%2Ffile.mkv&width=400&height=400",
         {},
         415,
         "[/library/parts/900/file.mkv] is not an image"},
        {"POST", "/library/metadata", {}, 405, "the library takes no uploads here"},
        // Refused on its head: the body is never read, nor spooled.
        {"POST", "/library/metadata", {"Content-Length: 1000000"}, 413, "Refusing a body of 1000000 bytes for POST /library/metadata"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_->request(c.method, c.target, c.headers).status, c.status) << c.target;
        EXPECT_TRUE(server_->process().waitForLog(c.logged, std::chrono::seconds(5))) << c.logged;
    }
    EXPECT_EQ(server_->process().log().find("Using temporary file"), std::string::npos);
}

TEST_F(LibraryFiles, RangesAnswerTheAskedBytesOrRefuse) {
    const std::string weakTag = "W/" + tag_;
    struct Case {
        const char* range;
        long status;
        std::size_t start;
        std::size_t length;
        const char* ifRange = "";
    } const cases[] = {
        {"", 200, 0, 1000},
        {"bytes=0-9", 206, 0, 10},
        {"bytes=990-", 206, 990, 10},
        {"bytes=-5", 206, 995, 5},
        {"bytes=995-5000", 206, 995, 5},  // an end past the file is clipped
        {"bytes=1000-", 416, 0, 0},
        {"bytes=5000-6000", 416, 0, 0},
        // A range is only of the copy If-Range names: the part's own tag; any other tag, a weak
        // one or a date (the reply carries no date to match) gets the whole file.
        {"bytes=0-9", 206, 0, 10, tag_.c_str()},
        {"bytes=0-9", 200, 0, 1000, "\"h899\""},
        {"bytes=0-9", 200, 0, 1000, weakTag.c_str()},
        {"bytes=0-9", 200, 0, 1000, "Wed, 21 Oct 2015 07:28:00 GMT"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> headers;
        if (*c.range) headers.push_back(std::string("Range: ") + c.range);
        if (*c.ifRange) headers.push_back(std::string("If-Range: ") + c.ifRange);
        LibraryReply reply = server_->get("/library/parts/900/file.mkv", headers);
        EXPECT_EQ(reply.status, c.status) << c.range << " " << c.ifRange;
        if (c.status != 416) {
            EXPECT_EQ(reply.body, content_.substr(c.start, c.length)) << c.range;
        }
    }
}

// A film replaced under its name keeps the hash its part was saved with; a player resuming its
// copy of the old film with that tag must get the new one whole, never ten bytes of it to
// splice onto the old ones, and must not be told the old tag still names it.
TEST_F(LibraryFiles, AFileReplacedSinceItsPartWasSavedIsNeverResumedAsTheOldOne) {
    LibraryReply plain = server_->get("/library/parts/902/file.mkv");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, std::string(1000, 'n'));
    EXPECT_NE(plain.header("ETag"), replacedTag_);

    LibraryReply resumed = server_->get("/library/parts/902/file.mkv", {"Range: bytes=0-9", "If-Range: " + replacedTag_});
    EXPECT_EQ(resumed.status, 200);
    EXPECT_EQ(resumed.body, std::string(1000, 'n'));

    // The unchanged film still carries its tag and resumes by it.
    LibraryReply unchanged = server_->get("/library/parts/900/file.mkv");
    EXPECT_EQ(unchanged.header("ETag"), tag_);
}

TEST_F(LibraryFiles, PathsLeavingTheLibraryServeNothingOfOutside) {
    for (const char* target :
         {"/library/parts/900/..%2F..%2Fsecret.txt", "/library/parts/..%2F..%2Fsecret.txt", "/library/parts/%252e%252e%252fsecret.txt",
          "/library/streams/..%2F..%2Fsecret.txt", "/library/parts/900/thumb.tbn", "/library/parts/901/file.mkv"}) {
        LibraryReply reply = server_->get(target);
        // The name component never picks the file: a 200 carries the part itself.
        EXPECT_TRUE(reply.status == 400 || reply.status == 404 || (reply.status == 200 && reply.body == content_)) << target;
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    }
}

}  // namespace
