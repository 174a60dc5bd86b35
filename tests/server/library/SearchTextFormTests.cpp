// What a search and a title sort make of accents written as separate marks (as some file
// systems and keyboards hand them over) and of typed bytes that are not text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/support/LibraryAnswers.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

class SearchTextForms : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryFixtureOptions options;
        options.scale = LibraryScale::Small;
        fixture_ = std::make_unique<LibraryFixture>(VORN_GENERATED_SEED, options);
    }

    std::string idOf(const std::string& title) {
        return querySql(fixture_->file(), "select id from metadata_items where title='" + title + "'");
    }
    int send(const std::string& method, const std::string& target) {
        HttpRequest request = libraryRequest(method, target);
        return library_.handle(request)->status;
    }
    std::vector<std::string> found(const std::string& query) {
        HttpRequest request = libraryRequest("GET", "/search?query=" + query);
        HttpReplyPtr reply = search_.handle(request);
        EXPECT_EQ(reply->status, 200) << query;
        return XmlAnswer(reply->body).values("//Video/@title");
    }

    std::unique_ptr<LibraryFixture> fixture_;
    LibraryRequestHandler library_;
    SearchRequestHandler search_;
};

const std::string kComposed = "\xC3\x89tude Zq";  // E with its acute accent as one character
const std::string kDecomposed =
    "E\xCC\x81"
    "clair Zq";  // E followed by a combining acute accent

}  // namespace

TEST_F(SearchTextForms, AccentsTypedApartOrTogetherFindTheSameTitles) {
    const std::string etude = idOf("Film 1"), eclair = idOf("Film 2");
    ASSERT_EQ(send("PUT", "/library/sections/1/all?type=1&id=" + etude + "&title.value=%C3%89tude%20Zq"), 200);
    ASSERT_EQ(send("PUT", "/library/sections/1/all?type=1&id=" + eclair + "&title.value=E%CC%81clair%20Zq"), 200);

    const struct {
        const char* query;
        std::string title;
    } cases[] = {
        {"etude", kComposed},    {"%C3%A9tude", kComposed},    {"E%CC%81tude", kComposed},
        {"eclair", kDecomposed}, {"%C3%89clair", kDecomposed}, {"E%CC%81clair", kDecomposed},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.query), std::vector<std::string>{c.title}) << c.query;

    auto listed = [&](const std::string& target) {
        HttpRequest request = libraryRequest("GET", target);
        return XmlAnswer(library_.handle(request)->body).values("//Video/@title");
    };
    EXPECT_EQ(listed("/library/sections/1/all?title=E%CC%81tude"), std::vector<std::string>{kComposed});
    EXPECT_EQ(listed("/library/sections/1/all?title=%C3%89clair"), std::vector<std::string>{kDecomposed});
    EXPECT_EQ(listed("/library/sections/1/autocomplete?type=1&title.query=E%CC%81tude"), std::vector<std::string>{kComposed});
    // Both titles sort under E, ahead of the films still called "Film".
    const std::vector<std::string> titles = listed("/library/sections/1/all?sort=titleSort");
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[0], kDecomposed);
    EXPECT_EQ(titles[1], kComposed);
}

// A typed byte that is not text folds to nothing; the search must not turn into "every title".
TEST_F(SearchTextForms, TypedBytesThatAreNotTextFindOnlyTitlesHoldingThem) {
    ASSERT_EQ(execSql(fixture_->file(), "update metadata_items set title=cast(X'5A7120FF' as text) where title='Film 1'"), "");
    EXPECT_EQ(found("%FF"), std::vector<std::string>{"Zq \xEF\xBF\xBD"});
    HttpRequest request = libraryRequest("GET", "/library/sections/1/all?title=%FF");
    EXPECT_EQ(XmlAnswer(library_.handle(request)->body).values("//Video/@title"), std::vector<std::string>{"Zq \xEF\xBF\xBD"});
}
