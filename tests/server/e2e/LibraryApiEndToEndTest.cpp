// The /library handler of the real program over a fixture library, as a client meets it.
#include <gtest/gtest.h>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryJson.h"

using namespace vorn::test;

namespace {

// Sends requests to the running server and checks the status, headers and body of each answer. The
// library container is read once as XML by path and once as JSON by key, then a table of verbs,
// method overrides and paging headers goes through one loop. The last test needs no server: it
// checks the masking that lets two answers be compared as text although their times and stamps
// differ.
class LibraryApi : public LibraryServerSuite<LibraryApi> {
protected:
};

}  // namespace

TEST_F(LibraryApi, RootAnswersTheLibraryContainerAsXmlAndJson) {
    LibraryReply xml = server_->get("/library");
    ASSERT_EQ(xml.status, 200);
    XmlAnswer answer(xml.body);
    ASSERT_TRUE(answer.parsed()) << xml.body;
    EXPECT_EQ(answer.value("/MediaContainer/@identifier"), "com.vornapp.plugins.library");
    EXPECT_EQ(answer.value("/MediaContainer/@mediaTagPrefix"), "/system/bundle/media/flags/");
    EXPECT_EQ(answer.value("/MediaContainer/@mediaTagVersion"), "1");
    EXPECT_EQ(answer.count("/MediaContainer/Directory"), 3u);

    LibraryReply json = server_->get("/library", {"Accept: application/json"});
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    nlohmann::json document = parseJson(json.body);
    // A body that is no JSON comes back as a discarded value. The lookups by key below need a real
    // object, so the test stops here and prints the body.
    ASSERT_FALSE(document.is_discarded()) << json.body;
    EXPECT_EQ(document["_elementType"], "MediaContainer");
    EXPECT_EQ(document["identifier"], "com.vornapp.plugins.library");
    EXPECT_EQ(document["mediaTagVersion"], "1");
}

// The override counts for POST alone: PATCH named in a POST gives 405, while DELETE named in a GET
// is still answered as a GET with 200.
TEST_F(LibraryApi, VerbsPagingAndUnknownPaths) {
    struct Case {
        const char* method;
        const char* target;
        std::vector<std::string> headers;
        long status;
        const char* start;  // the paging header of the answer
    } const cases[] = {
        {"HEAD", "/library", {}, 200, ""},
        {"POST", "/library?_method=GET", {}, 200, ""},
        {"POST", "/library?_method=PATCH", {}, 405, ""},
        // Clients that can only post name the verb; it is no filter of the listing.
        {"POST", "/library/sections/1/all?_method=GET", {}, 200, ""},
        {"POST", "/library/sections/1/genre?_method=GET", {}, 200, ""},
        {"POST", "/library/all?_method=GET&sort=titleSort", {}, 200, ""},
        {"GET", "/library?_method=DELETE", {}, 200, ""},
        {"GET", "/library/x", {}, 200, ""},
        {"GET", "/library/sections", {}, 200, ""},
        {"GET", "/library", {"X-Vorn-Container-Start: 0", "X-Vorn-Container-Size: 5"}, 200, "0"},
        {"GET", "/library", {"X-Vorn-Container-Start: 0"}, 200, ""},
        {"GET", "/library", {"X-Vorn-Container-Start: -1", "X-Vorn-Container-Size: 5"}, 200, ""},
        {"GET", "/library", {"X-Vorn-Container-Start: abc", "X-Vorn-Container-Size: 5"}, 400, ""},
    };
    // The start comes back when it is valid and a size is sent with it: 0 with 5 gives "0". A
    // start alone, or -1, is answered without it, and abc is refused with 400.
    for (const Case& c : cases) {
        LibraryReply reply = server_->request(c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(reply.header("X-Vorn-Container-Start"), c.start) << c.method << " " << c.target;
    }
    // A 200 would also come with an empty listing, so the number of films is compared with that of
    // a plain GET.
    XmlAnswer posted(server_->request("POST", "/library/sections/1/all?_method=GET").body);
    EXPECT_EQ(posted.count("/MediaContainer/Video"),
              XmlAnswer(server_->get("/library/sections/1/all").body).count("/MediaContainer/Video"));
    // An unknown path below /library is answered with the container itself, without children, and
    // not with a 404.
    XmlAnswer unknown(server_->get("/library/x").body);
    EXPECT_EQ(unknown.value("/MediaContainer/@identifier"), "com.vornapp.plugins.library");
    EXPECT_EQ(unknown.count("/MediaContainer/*"), 0u);
}

// A JSON number and a JSON string both become the quoted "*", so the masked text no longer shows
// which it was. The title must stay as it is.
TEST(LibraryAnswerMasking, TimesAndStampsCompareAsText) {
    EXPECT_EQ(maskVolatile("<Video addedAt=\"1420106400\" title=\"A\" updatedAt=\"5\" />"),
              "<Video addedAt=\"*\" title=\"A\" updatedAt=\"*\" />");
    EXPECT_EQ(maskVolatile("{\"addedAt\":1420106400,\"title\":\"A\",\"changestamp\":\"12\"}"),
              "{\"addedAt\":\"*\",\"title\":\"A\",\"changestamp\":\"*\"}");
}
