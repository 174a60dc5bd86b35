// Edits of one item's tags and match made by a client of the real program, and what the item's
// lists and details say afterwards.
#include <gtest/gtest.h>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

class LibraryItemEdits : public LibraryServerSuite<LibraryItemEdits> {
protected:
    static std::string sql(const std::string& text) { return querySql(server_->fixture().file(), text); }
    static long put(const std::string& target) { return server_->request("PUT", target).status; }
    // The genres the section's film list shows for the item.
    static std::vector<std::string> listedGenres(const std::string& item) {
        XmlAnswer list(server_->get("/library/sections/1/all?type=1&id=" + item).body);
        return list.values("/MediaContainer/Video/Genre/@tag");
    }
    static std::vector<std::string> detailGenres(const std::string& item) {
        XmlAnswer detail(server_->get("/library/metadata/" + item).body);
        return detail.values("/MediaContainer/Video/Genre/@tag");
    }
    // A film of the first section that no earlier test has edited.
    static std::string filmWithGenres(int skip) {
        return sql(
            "select distinct taggings.metadata_item_id from taggings join tags on tags.id=taggings.tag_id join metadata_items on "
            "metadata_items.id=taggings.metadata_item_id where tags.tag_type=1 and metadata_items.metadata_type=1 and "
            "metadata_items.library_section_id=1 order by taggings.metadata_item_id limit 1 offset " +
            std::to_string(skip));
    }
};

}  // namespace

TEST_F(LibraryItemEdits, AnUnmatchedFilmListsNoneOfTheGenresItLost) {
    const std::string film = filmWithGenres(0);
    ASSERT_FALSE(film.empty());
    ASSERT_FALSE(listedGenres(film).empty());

    ASSERT_EQ(put("/library/metadata/" + film + "/unmatch"), 200);
    EXPECT_EQ(sql("select count(*) from taggings where metadata_item_id=" + film), "0");
    EXPECT_TRUE(detailGenres(film).empty());
    EXPECT_TRUE(listedGenres(film).empty()) << "the film list still shows the genres the unmatch took away";
}

// The lists read an item's first tags of a kind back from one text in which "|" parts them.
TEST_F(LibraryItemEdits, ATagWhoseTextHoldsABarIsListedWholeOrNotAtAll) {
    const std::string film = filmWithGenres(1);
    ASSERT_FALSE(film.empty());
    const std::vector<std::string> before = detailGenres(film);
    for (const std::string& genre : before) ASSERT_EQ(put("/library/metadata/" + film + "/genre/remove?tag=" + genre), 200) << genre;
    ASSERT_TRUE(detailGenres(film).empty());

    ASSERT_EQ(put("/library/metadata/" + film + "/genre/add?tag=Sci%7CFi"), 200);
    ASSERT_EQ(put("/library/metadata/" + film + "/genre/add?tag=Noir"), 200);
    EXPECT_EQ(detailGenres(film), (std::vector<std::string>{"Sci|Fi", "Noir"}));
    EXPECT_EQ(listedGenres(film), std::vector<std::string>{"Noir"});
}

// The library keeps a text only up to a NUL byte: taken further, such a text passed for another
// genre than the one it is stored as, and linked that one to the item once more.
TEST_F(LibraryItemEdits, ATagTextWithANulByteIsRefusedAndLinksNothingTwice) {
    const std::string film = filmWithGenres(2);
    ASSERT_FALSE(film.empty());
    ASSERT_EQ(put("/library/metadata/" + film + "/genre/add?tag=Noir"), 200);
    const std::vector<std::string> genres = detailGenres(film);

    for (const char* text : {"Noir%00x", "noir%00", "%00Noir"})
        EXPECT_EQ(put("/library/metadata/" + film + "/genre/add?tag=" + text), 400) << text;
    EXPECT_EQ(put("/library/metadata/" + film + "/genre/remove?tag=Noir%00x"), 400);
    EXPECT_EQ(detailGenres(film), genres);
    EXPECT_EQ(sql("select count(*) from taggings join tags on tags.id=taggings.tag_id where tags.tag_type=1 and tags.tag='Noir' and "
                  "taggings.metadata_item_id=" +
                  film),
              "1");
}

// A genre typed with another case of its accented letters, or with an accent written as a mark of
// its own, is the genre already stored: the section lists it once and either form takes it away.
// Letters that differ in their accents are other letters.
TEST_F(LibraryItemEdits, AGenreTypedInAnotherFormOfItsAccentedLettersIsTheStoredOne) {
    const std::vector<std::string> films = {
        sql("select id from metadata_items where library_section_id=1 and metadata_type=1 order by id desc limit 1"),
        sql("select id from metadata_items where library_section_id=1 and metadata_type=1 order by id desc limit 1 offset 1"),
        sql("select id from metadata_items where library_section_id=1 and metadata_type=1 order by id desc limit 1 offset 2")};
    for (const std::string& film : films) ASSERT_FALSE(film.empty());
    ASSERT_EQ(put("/library/metadata/" + films[0] + "/genre/add?tag=%C3%89lectro%20Swing"), 200);
    const std::string stored = sql("select id from tags where tag_type=1 and tag='Électro Swing'");
    ASSERT_FALSE(stored.empty());
    const auto linked = [&](const std::string& film) {
        return sql(
            "select ifnull(group_concat(tag_id), '') from taggings join tags on tags.id=taggings.tag_id where tags.tag like '%lectro "
            "swing' and "
            "taggings.metadata_item_id=" +
            film);
    };

    const struct {
        const std::string& film;
        const char* typed;
    } forms[] = {
        {films[1], "%C3%A9lectro%20swing"},   // small accented letter
        {films[2], "E%CC%81LECTRO%20SWING"},  // accent as a mark of its own
        {films[0], "%C3%A9LECTRO%20SWING"},   // already held in another case: nothing to add
    };
    for (const auto& form : forms) {
        EXPECT_EQ(put("/library/metadata/" + form.film + "/genre/add?tag=" + form.typed), 200) << form.typed;
        EXPECT_EQ(linked(form.film), stored) << form.typed;
    }
    ASSERT_EQ(put("/library/metadata/" + films[1] + "/genre/add?tag=electro%20swing"), 200);
    EXPECT_EQ(sql("select count(*) from tags where tag_type=1 and tag like '%lectro swing'"), "2");
    std::vector<std::string> listed;
    for (const std::string& title : XmlAnswer(server_->get("/library/sections/1/genre").body).values("/MediaContainer/Directory/@title"))
        if (title.find("lectro") != std::string::npos || title.find("LECTRO") != std::string::npos) listed.push_back(title);
    EXPECT_EQ(listed, (std::vector<std::string>{"electro swing", "Électro Swing"}));

    EXPECT_EQ(put("/library/metadata/" + films[2] + "/genre/remove?tag=%C3%A9lectro%20Swing"), 200);
    EXPECT_EQ(linked(films[2]), "");
    ASSERT_EQ(
        server_->request("PUT", "/library/sections/1/all?type=1&id=" + films[0] + "&genre[].tag.tag-=E%25CC%2581lectro%2520swing").status,
        200);
    EXPECT_EQ(linked(films[0]), "");
    EXPECT_EQ(sql("select count(*) from taggings join tags on tags.id=taggings.tag_id where tags.tag like '%lectro swing' and "
                  "taggings.metadata_item_id=" +
                  films[1]),
              "2");
}

// A release date is kept as the calendar day the client named; a day its month does not have
// would be kept as sent but shown as a day of the next month, and the next save of the item
// would store that one instead.
TEST_F(LibraryItemEdits, AReleaseDayItsMonthDoesNotHaveIsRefused) {
    const std::string film =
        sql("select id from metadata_items where library_section_id=1 and metadata_type=1 order by id desc limit 1 offset 3");
    ASSERT_FALSE(film.empty());
    const auto shown = [&] {
        return XmlAnswer(server_->get("/library/metadata/" + film).body).value("/MediaContainer/Video/@originallyAvailableAt");
    };
    const struct {
        const char* sent;
        long status;
        const char* shown;
    } edits[] = {
        {"2016-02-29", 200, "2016-02-29"}, {"2015-02-29", 400, "2016-02-29"}, {"1969-07-20", 200, "1969-07-20"},
        {"2015-04-31", 400, "1969-07-20"}, {"2000-02-29", 200, "2000-02-29"}, {"2100-02-29", 400, "2000-02-29"},
        {"1899-12-31", 200, "1899-12-31"}, {"2015-13-01", 400, "1899-12-31"},
    };
    for (const auto& edit : edits) {
        EXPECT_EQ(put("/library/sections/1/all?type=1&id=" + film + "&originallyAvailableAt.value=" + edit.sent), edit.status) << edit.sent;
        EXPECT_EQ(shown(), edit.shown) << edit.sent;
        EXPECT_EQ(sql("select substr(originally_available_at, 1, 10) from metadata_items where id=" + film), edit.shown) << edit.sent;
    }
}
