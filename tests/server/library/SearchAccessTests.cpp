// What a search finds for a request whose access filter hides some sections.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

class SomeSections : public RequestAccessFilter {
public:
    explicit SomeSections(std::set<int> allowed) : allowed_(std::move(allowed)) {}
    bool allowsSection(const HeaderMap&, int sectionId) override { return allowed_.count(sectionId) > 0; }
    bool isSuperToken(const HeaderMap&) override { return false; }

private:
    std::set<int> allowed_;
};

}  // namespace

TEST(SearchAccess, HiddenSectionsAreNotSearched) {
    LibraryFixtureOptions options;
    options.scale = LibraryScale::Small;
    LibraryFixture fixture(VORN_GENERATED_SEED, options);
    // A film and a show with the same word, and a person tagged only on the film.
    ASSERT_EQ(execSql(fixture.file(),
                      "update metadata_items set title='Zqseen Film' where title='Film 1';"
                      "update metadata_items set title='Zqseen Show' where title='Show 1';"
                      "insert into tags (id, tag, tag_type, created_at, updated_at) values "
                      "(9101, 'Zqseen Person', 6, '2015-01-01 10:00:00', '2015-01-01 10:00:00');"
                      "insert into taggings (metadata_item_id, tag_id, `index`, created_at) values "
                      "((select id from metadata_items where title='Zqseen Film'), 9101, 0, '2015-01-01 10:00:00');"),
              "");

    const struct {
        std::set<int> allowed;  // empty: no filter at all
        bool filtered;
        bool film, show, person;
    } cases[] = {
        {{}, false, true, true, true},
        {{LibraryContent::kFilms, LibraryContent::kShows}, true, true, true, true},
        {{LibraryContent::kShows, LibraryContent::kMusic}, true, false, true, false},
        {{}, true, false, false, false},
    };
    SearchRequestHandler handler;
    for (const auto& c : cases) {
        auto ask = [&](const std::string& target) {
            HttpRequest request = libraryRequest("GET", target);
            if (c.filtered) request.accessFilter = std::make_shared<SomeSections>(c.allowed);
            HttpReplyPtr reply = handler.handle(request);
            EXPECT_EQ(reply->status, 200) << target;
            return reply->body;
        };
        const std::string items = ask("/search?query=zqseen");
        EXPECT_EQ(items.find("Zqseen Film") != std::string::npos, c.film) << c.allowed.size();
        EXPECT_EQ(items.find("Zqseen Show") != std::string::npos, c.show) << c.allowed.size();
        EXPECT_NE(items.find("/search/director"), std::string::npos) << "providers are listed whatever is found";
        EXPECT_EQ(ask("/search/actor?query=zqseen").find("Zqseen Person") != std::string::npos, c.person) << c.allowed.size();
    }
}
