// The orders a client asks a listing for, over films the account has touched in different ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

const std::string kOwner = "X-Vorn-Account-ID: 1";

class SortOrders : public LibraryServerSuite<SortOrders> {
protected:
    static long report(const std::string& path, const std::string& parameters) {
        return server_->get("/:/" + path + "?identifier=com.vornapp.plugins.library&" + parameters, {kOwner}).status;
    }
    static std::vector<std::string> titles(const std::string& target) {
        LibraryReply reply = server_->get(target, {kOwner});
        EXPECT_EQ(reply.status, 200) << target << "\n" << reply.body;
        return XmlAnswer(reply.body).values("/MediaContainer/Video/@title");
    }
    static std::string film(const std::string& title) {
        return querySql(server_->fixture().file(),
                        "select id from metadata_items where library_section_id=1 and metadata_type=1 and title='" + title + "'");
    }
};

}  // namespace

// A film never played and one played, then marked unplayed, or only rated, or started, have
// all been played no times: they tie, and come in the listing's own order in both directions.
TEST_F(SortOrders, FilmsPlayedNoTimesTieHoweverTheAccountTouchedThem) {
    ASSERT_EQ(report("scrobble", "key=" + film("Film 5")), 200);
    ASSERT_EQ(report("scrobble", "key=" + film("Film 3")), 200);
    ASSERT_EQ(report("unscrobble", "key=" + film("Film 3")), 200);
    ASSERT_EQ(report("rate", "key=" + film("Film 4") + "&rating=8"), 200);
    ASSERT_EQ(report("progress", "key=" + film("Film 6") + "&time=60000&state=stopped"), 200);

    const std::vector<std::string> unplayed = {"Film 1", "Film 2", "Film 3", "Film 4", "Film 6"};
    std::vector<std::string> ascending = unplayed, descending = {"Film 5"};
    ascending.push_back("Film 5");
    descending.insert(descending.end(), unplayed.begin(), unplayed.end());
    const struct {
        std::string sort;
        std::vector<std::string> expected;
    } cases[] = {
        {"viewCount", ascending},
        {"viewCount:desc", descending},
        {"viewCount,titleSort", ascending},
        {"viewCount:desc,titleSort", descending},
        // Nobody skipped any of them.
        {"skipCount", {"Film 1", "Film 2", "Film 3", "Film 4", "Film 5", "Film 6"}},
        {"skipCount:desc", {"Film 1", "Film 2", "Film 3", "Film 4", "Film 5", "Film 6"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles("/library/sections/1/all?type=1&sort=" + c.sort), c.expected) << c.sort;
        // Page by page the same order.
        std::vector<std::string> paged;
        for (int start = 0; start < 6; start += 4) {
            LibraryReply reply = server_->get("/library/sections/1/all?type=1&sort=" + c.sort,
                                              {kOwner, "X-Vorn-Container-Start: " + std::to_string(start), "X-Vorn-Container-Size: 4"});
            for (const std::string& title : XmlAnswer(reply.body).values("/MediaContainer/Video/@title")) paged.push_back(title);
        }
        EXPECT_EQ(paged, c.expected) << c.sort << " in pages";
    }
}
