// The letter index of a section and the listings behind its letters, over titles that begin with
// what is not a letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

class LetterIndex : public LibraryServerSuite<LetterIndex> {
protected:
    static long put(const std::string& target) { return server_->request("PUT", target).status; }
    static std::vector<std::string> sorted(std::vector<std::string> values) {
        std::sort(values.begin(), values.end());
        return values;
    }
};

}  // namespace

// Each film is listed under the one letter that counts it, however its title begins.
TEST_F(LetterIndex, EveryFilmIsListedUnderTheLetterThatCountsIt) {
    const struct {
        const char* film;
        const char* edit;
    } edits[] = {
        {"1", "title.value=%09Tabbed"},   // a control character
        {"2", "title.value=The%20"},      // an article alone leaves an empty sort title
        {"3", "title.value=%C3%89cole"},  // under E
        {"5", "title.value=42"},
    };
    for (const auto& e : edits) ASSERT_EQ(put(std::string("/library/sections/1/all?type=1&id=") + e.film + "&" + e.edit), 200) << e.edit;

    const std::vector<std::string> all =
        sorted(XmlAnswer(server_->get("/library/sections/1/all?type=1").body).values("/MediaContainer/Video/@ratingKey"));
    XmlAnswer index(server_->get("/library/sections/1/firstCharacter").body);
    std::vector<std::string> listed;
    for (const std::string& key : index.values("/MediaContainer/Directory/@key")) {
        XmlAnswer letter(server_->get("/library/sections/1/firstCharacter/" + key).body);
        const std::vector<std::string> films = letter.values("/MediaContainer/Video/@ratingKey");
        EXPECT_EQ(std::to_string(films.size()), index.value("/MediaContainer/Directory[@key='" + key + "']/@size")) << key;
        listed.insert(listed.end(), films.begin(), films.end());
    }
    EXPECT_EQ(sorted(listed), all);
    EXPECT_EQ(index.values("/MediaContainer/Directory/@title"), (std::vector<std::string>{"#", "E", "F"}));
}
