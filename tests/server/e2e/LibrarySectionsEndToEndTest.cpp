// The section list and a section's browse entries, filters and sorts, as the real program
// answers them over the fixture library.
#include <gtest/gtest.h>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/LibraryJson.h"

using namespace vorn::test;

namespace {

// Nothing is added to the base; the type exists to give these tests their own server.
class LibrarySections : public LibraryServerSuite<LibrarySections> {
protected:
};

}  // namespace

TEST_F(LibrarySections, SectionListAsXmlAndJson) {
    // Both addresses must give the same list, so the same checks run on each.
    for (const char* path : {"/library/sections", "/library/sections/all"}) {
        LibraryReply reply = server_->get(path);
        ASSERT_EQ(reply.status, 200) << path;
        XmlAnswer answer(reply.body);
        EXPECT_EQ(answer.value("/MediaContainer/@title1"), "Vorn Library");
        EXPECT_EQ(answer.count("/MediaContainer/Directory"), 5u) << reply.body;
        EXPECT_EQ(answer.count("/MediaContainer/Directory[@allowSync='0' and @filters='1']"), 5u);
    }
    nlohmann::json document = parseJson(server_->get("/library/sections", {"Accept: application/json"}).body);
    // Fatal on purpose of the lines below: indexing a discarded document would throw instead of
    // failing the check.
    ASSERT_FALSE(document.is_discarded());
    EXPECT_EQ(document["title1"], "Vorn Library");
    ASSERT_EQ(document["_children"].size(), 5u);
    EXPECT_EQ(document["_children"][0]["filters"], "1");
}

TEST_F(LibrarySections, SectionRoutesAnswerOrRefuse) {
    // An empty firstKey means that the status is all that is compared; the 0 beside it is not
    // checked. The refusals differ by kind: 99 is a number without a section and gives 404, while
    // "x" and "1x" are not numbers and give 400, so "1x" must not be read as 1.
    struct Case {
        const char* target;
        long status;
        std::size_t children;
        const char* firstKey;
    } const cases[] = {
        {"/library/sections/1", 200, 19, "all"},
        {"/library/sections/3", 200, 15, "all"},
        {"/library/sections/4", 200, 11, "all"},
        {"/library/sections/5", 200, 9, "all"},
        {"/library/sections/1/filters", 200, 11, "/library/sections/1/genre"},
        {"/library/sections/3/filters?type=4", 200, 3, "/library/sections/3/year"},
        {"/library/sections/1/sorts", 200, 7, "addedAt"},
        {"/library/sections/3/sorts?type=3", 200, 1, "show.titleSort,index"},
        {"/library/sections/1/extras", 200, 1, "all"},
        {"/library/sections/1/extras/sorts", 200, 2, "extra.addedAt"},
        {"/library/sections/1/nothingHere", 200, 0, ""},
        {"/library/sections/99", 404, 0, ""},
        {"/library/sections/99/sorts", 404, 0, ""},
        {"/library/sections/x", 400, 0, ""},
        {"/library/sections/1x/filters", 400, 0, ""},
        {"/library/sections/all/x", 400, 0, ""},
        {"/library/sections/all/refresh", 200, 0, ""},
        {"/library/sections/1/refresh", 200, 0, ""},
    };
    for (const Case& c : cases) {
        LibraryReply reply = server_->get(c.target);
        ASSERT_EQ(reply.status, c.status) << c.target;
        if (c.status != 200 || std::string(c.firstKey).empty()) continue;
        XmlAnswer answer(reply.body);
        EXPECT_EQ(answer.count("/MediaContainer/Directory"), c.children) << c.target;
        EXPECT_EQ(answer.value("/MediaContainer/Directory[1]/@key"), c.firstKey) << c.target;
    }
}

TEST_F(LibrarySections, HeaderAndClosingAttributes) {
    XmlAnswer root(server_->get("/library/sections/3").body);
    EXPECT_EQ(root.value("/MediaContainer/@title1"), "Shows");
    EXPECT_EQ(root.value("/MediaContainer/@nocache"), "1");
    EXPECT_EQ(root.value("/MediaContainer/@content"), "secondary");
    EXPECT_EQ(root.value("/MediaContainer/Directory[last()]/@prompt"), "Search for Episodes");

    // With includeAdvanced=1 the advanced filter comes last, which the two last() checks rely on.
    // Counting an attribute tells an absent one from an empty one, which its text would not.
    XmlAnswer filters(server_->get("/library/sections/1/filters?includeAdvanced=1").body);
    EXPECT_EQ(filters.value("/MediaContainer/@title1"), "Films");
    EXPECT_EQ(filters.count("/MediaContainer/@nocache"), 0u);
    EXPECT_EQ(filters.value("/MediaContainer/@allowSync"), "0");
    EXPECT_EQ(filters.value("/MediaContainer/@content"), "secondary");
    EXPECT_EQ(filters.count("/MediaContainer/@viewMode"), 1u);
    EXPECT_EQ(filters.value("/MediaContainer/Directory[last()]/@filter"), "duplicate");
    EXPECT_EQ(filters.value("/MediaContainer/Directory[last()]/@advanced"), "1");

    // The positions count from 0 and are part of what is checked: a sort entry added before the
    // fourth moves both titleSort and the mediaHeight entry.
    nlohmann::json sorts = parseJson(server_->get("/library/sections/1/sorts", {"Accept: application/json"}).body);
    ASSERT_FALSE(sorts.is_discarded());
    ASSERT_EQ(sorts["_children"].size(), 7u);
    EXPECT_EQ(sorts["_children"][3]["key"], "titleSort");
    EXPECT_EQ(sorts["_children"][3]["default"], "asc");
    EXPECT_EQ(sorts["_children"][5]["descKey"], "mediaHeight:desc");
}

// The generic pictures the server names itself, for sections without their own art, for the library
// provider and for people and albums without a picture, are files it ships: a client loading them
// must not meet a 404.
TEST_F(LibrarySections, GenericPicturesTheServerNamesAreServed) {
    XmlAnswer sections(server_->get("/library/sections").body);
    std::vector<std::string> addresses = sections.values("/MediaContainer/Directory/@art");
    for (const std::string& thumb : sections.values("/MediaContainer/Directory/@thumb")) addresses.push_back(thumb);
    std::size_t generic = 0;
    // A comparison adds 0 or 1, so this counts the addresses that start with the prefix. Five
    // sections with one art and one thumb each give at most ten, of which eight must be generic.
    for (const std::string& address : addresses) generic += address.rfind("/:/resources/", 0) == 0;
    EXPECT_GE(generic, 8u) << "the fixture's sections have no art of their own";
    for (const char* address : {"/:/resources/library-icon.png", "/:/resources/library-art.png", "/:/resources/actor-icon.png?t=5",
                                "/:/resources/DefaultAlbumCover.png", "/:/resources/video.png", "/favicon.ico"})
        addresses.emplace_back(address);
    for (const std::string& address : addresses) {
        // Addresses outside the shipped pictures, such as a section's own art, are passed over. An
        // empty body with status 200 would still be no picture, so the size is checked too.
        if (address.rfind("/:/resources/", 0) != 0 && address != "/favicon.ico") continue;
        LibraryReply reply = server_->get(address);
        EXPECT_EQ(reply.status, 200) << address;
        EXPECT_FALSE(reply.body.empty()) << address;
    }
}
