// Play-state reports, stream choices and the PUT and DELETE routes of the real program over the
// mixed fixture library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

// The SQL statements that look for the guest's rows say account_id=2, and the history request says
// accountID=2, so this number and those have to change together.
const std::string kGuest = "X-Vorn-Account-ID: 2";
const std::string kReport = "identifier=com.vornapp.plugins.library";

// Tests here write to one shared database, so what one test leaves behind is still there for the
// next. Where that matters a test takes a film the guest has not touched, or compares with counts
// it read beforehand.
class LibraryPlayState : public LibraryServerSuite<LibraryPlayState> {
protected:
    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }

    // The item as the guest sees it.
    static XmlAnswer guestView(const std::string& id) {
        // EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return
        // void. After another status the failure is recorded and the body is parsed all the same.
        LibraryReply reply = server_->get("/library/metadata/" + id, {kGuest});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return XmlAnswer(reply.body);
    }

    // Both arguments are pasted into the address as they are, so a caller has to percent-encode
    // what needs it. The answer's body is dropped; callers that want the effect ask for the item
    // again.
    static long report(const std::string& path, const std::string& parameters) {
        return server_->get("/:/" + path + "?" + kReport + "&" + parameters, {kGuest}).status;
    }

    // A film the guest has no state for yet.
    static std::string freshFilm(int skip) {
        // State is tied to a film by its guid, not its id. The list is made anew at each call:
        // with films 1, 2 and 3 untouched, skip 0 names 1, and once the guest has state for 1,
        // skip 0 names 2. An empty result means too few such films, which callers assert against.
        return sql(
            "select id from metadata_items where metadata_type=1 and library_section_id=1 and guid not in (select guid from "
            "metadata_item_settings where account_id=2) order by id limit 1 offset " +
            std::to_string(skip));
    }
};

// A suite type of its own brings a server and database of its own, so the section deleted here is
// not missing from the play state tests.
class LibraryDeletes : public LibraryServerSuite<LibraryDeletes> {};

}  // namespace

TEST_F(LibraryPlayState, ReportsChangeWhatTheNextItemAnswerShows) {
    const std::string film = freshFilm(0);
    ASSERT_FALSE(film.empty());
    const std::string viewCount = "/MediaContainer/Video/@viewCount";

    EXPECT_EQ(report("scrobble", "key=" + film), 200);
    EXPECT_EQ(guestView(film).value(viewCount), "1");
    EXPECT_EQ(server_->get("/library/metadata/" + film).status, 200);
    // The owner may already have views in the fixture, so the expected count is read from the
    // database. The aggregate max gives a row even when nothing matches, and ifnull turns it into
    // the empty text that an absent attribute also reads as.
    EXPECT_EQ(XmlAnswer(server_->get("/library/metadata/" + film, {"X-Vorn-Account-ID: 1"}).body).value(viewCount),
              sql("select ifnull(max(metadata_item_settings.view_count),'') from metadata_item_settings join metadata_items on "
                  "metadata_items.guid=metadata_item_settings.guid where account_id=1 and metadata_item_settings.view_count>0 and "
                  "metadata_items.id=" +
                  film))
        << "the owner's state is not the guest's";
    EXPECT_EQ(report("scrobble", "key=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F" + film), 200);
    EXPECT_EQ(guestView(film).value(viewCount), "2");
    EXPECT_EQ(report("unscrobble", "key=" + film), 200);
    // Two views are taken back by one report: the attribute is gone, not lowered to 1 and not
    // shown as 0.
    EXPECT_EQ(guestView(film).value(viewCount), "");

    // The steps run in order on one film, each on the state the last one left. The first two mark
    // the edge for a position: 60000 is accepted but not shown, 60001 is shown.
    struct Step {
        std::string path, parameters;
        long status;
        std::string attribute, value;
    } const steps[] = {
        {"progress", "time=60000&state=playing", 200, "viewOffset", ""},
        {"progress", "time=60001&state=playing", 200, "viewOffset", "60001"},
        {"rate", "rating=7", 200, "userRating", "7.0"},
        {"rate", "rating=0", 200, "userRating", "0.0"},  // a rating of 0 is a rating
    };
    for (const Step& step : steps) {
        EXPECT_EQ(report(step.path, "key=" + film + "&" + step.parameters), step.status) << step.parameters;
        EXPECT_EQ(guestView(film).value("/MediaContainer/Video/@" + step.attribute), step.value) << step.parameters;
    }
    // The item's answer alone could not tell a stored 0 from a missing one filled in on the way
    // out, so the column is read as well, with NULL spelled out.
    EXPECT_EQ(sql("select ifnull(metadata_item_settings.rating,'NULL') from metadata_item_settings join metadata_items on "
                  "metadata_items.guid=metadata_item_settings.guid where account_id=2 and metadata_items.id=" +
                  film),
              "0.0");
    EXPECT_EQ(report("progress", "key=abc&time=70000&state=playing"), 400);
    EXPECT_EQ(report("rate", "key=abc&rating=3"), 400);
    // A key that is no number is refused with 400, but a number that names no item is accepted.
    EXPECT_EQ(report("progress", "key=99999999&time=70000&state=playing"), 200);

    // Two scrobbles must have left at least two entries, and the unscrobble after them must not
    // have removed them. The title goes into the XPath between double quotes, so it must not hold
    // one itself.
    XmlAnswer history(server_->get("/status/sessions/history/all?accountID=2").body);
    EXPECT_GE(history.count("/MediaContainer/Video[@title=\"" + sql("select title from metadata_items where id=" + film) + "\"]"), 2u);
}

// A listing the database cannot answer (recently added) is asked of the server itself, and every
// item it lists is marked.
TEST_F(LibraryPlayState, ScrobbleByAListingUriMarksEveryListedItem) {
    const std::vector<std::string> listed =
        XmlAnswer(server_->get("/library/sections/2/recentlyAdded", {kGuest}).body).values("/MediaContainer/Video/@ratingKey");
    ASSERT_FALSE(listed.empty());
    // An item without views has no viewCount attribute, and std::stoi would throw on the empty
    // text.
    auto views = [&](const std::string& id) {
        const std::string count = guestView(id).value("/MediaContainer/Video/@viewCount");
        return count.empty() ? 0 : std::stoi(count);
    };
    // The listed items may have views already, so the counts are taken before the report and each
    // must then grow by exactly one. An item marked twice would fail just as one left out.
    std::vector<int> before;
    for (const std::string& id : listed) before.push_back(views(id));
    EXPECT_EQ(report("scrobble", "key=library%3A%2F%2Fx%2Fdirectory%2F%252Flibrary%252Fsections%252F2%252FrecentlyAdded"), 200);
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(views(listed[i]), before[i] + 1) << listed[i];
}

// The kit takes a rating back by sending no stars: the section's "By Rating" lists then show the
// item under "Not rated", and under no star; so does the "Not rated" filter of its listing.
TEST_F(LibraryPlayState, ARatingTakenBackToNoStarsListsTheItemAsNotRated) {
    const std::string film = freshFilm(1);
    ASSERT_FALSE(film.empty());
    auto listed = [&](const std::string& target) {
        const std::vector<std::string> ids = XmlAnswer(server_->get(target, {kGuest}).body).values("/MediaContainer/Video/@ratingKey");
        return std::find(ids.begin(), ids.end(), film) != ids.end();
    };
    auto listedUnder = [&](const std::string& key) {
        const bool underTheKey = listed("/library/sections/1/userRating/" + key);
        if (key == "-1") {
            EXPECT_EQ(listed("/library/sections/1/all?userRating=-1"), underTheKey) << "the filter of the listing";
        }
        return underTheKey;
    };
    // The steps build on each other: after 8 and then 0 the film must have left list 8 as well as
    // joined "-1", which is why all six lists are asked after every step. "0.000000" is the same
    // rating of none in another spelling.
    struct Step {
        const char* rating;
        std::vector<std::string> listedUnder;
    } const steps[] = {
        {"8", {"8"}},
        {"0", {"-1"}},
        {"6", {"6"}},
        {"0.000000", {"-1"}},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(report("rate", "key=" + film + "&rating=" + step.rating), 200) << step.rating;
        for (const char* key : {"10", "8", "6", "4", "2", "-1"}) {
            const bool expected = std::find(step.listedUnder.begin(), step.listedUnder.end(), key) != step.listedUnder.end();
            EXPECT_EQ(listedUnder(key), expected) << "rated " << step.rating << ", list " << key;
        }
    }
    // Another account's rating of no stars leaves the guest's own rating where it was.
    ASSERT_EQ(report("rate", "key=" + film + "&rating=8"), 200);
    ASSERT_EQ(server_->get("/:/rate?" + kReport + "&key=" + film + "&rating=0", {"X-Vorn-Account-ID: 1"}).status, 200);
    EXPECT_TRUE(listedUnder("8"));
    EXPECT_FALSE(listedUnder("-1"));
}

// Without "X-Vorn-Account-ID" a request acts for account 0: its writes come back to its reads.
TEST_F(LibraryPlayState, ReportsWithoutAnAccountReadBackWithoutOne) {
    const std::string film = freshFilm(3);
    ASSERT_FALSE(film.empty());
    struct Step {
        std::string path, parameters, attribute, value;
    } const steps[] = {
        {"rate", "rating=0", "userRating", "0.0"},
        {"progress", "time=90001&state=playing", "viewOffset", "90001"},
        {"rate", "rating=7", "userRating", "7.0"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(server_->get("/:/" + step.path + "?" + kReport + "&key=" + film + "&" + step.parameters).status, 200) << step.parameters;
        XmlAnswer answer(server_->get("/library/metadata/" + film).body);
        EXPECT_EQ(answer.value("/MediaContainer/Video/@" + step.attribute), step.value) << step.parameters;
    }
    // The writes without an account must carry an account number in the table; a row with NULL
    // there would not be found by a comparison with 0.
    EXPECT_EQ(sql("select count(*) from metadata_item_settings where account_id is null"), "0");
}

TEST_F(LibraryPlayState, StreamChoicesPersistPerAccountAndRefuseOtherPartsStreams) {
    const std::string part =
        sql("select media_part_id from media_streams where stream_type_id=2 and media_part_id in (select media_part_id from media_streams "
            "where stream_type_id=3) order by media_part_id limit 1");
    ASSERT_FALSE(part.empty()) << "the fixture has a part with audio and subtitles";
    const std::string audio = sql("select id from media_streams where stream_type_id=2 and media_part_id=" + part + " limit 1");
    const std::string subtitle = sql("select id from media_streams where stream_type_id=3 and media_part_id=" + part + " limit 1");
    // An audio stream that belongs to some other part, for the request that must be refused.
    const std::string foreign = sql("select id from media_streams where stream_type_id=2 and media_part_id<>" + part + " limit 1");
    auto stored = [&] {
        return sql(
            "select ifnull(selected_audio_stream_id,'NULL')||'|'||ifnull(selected_subtitle_stream_id,'NULL') from "
            "media_part_settings where account_id=2 and media_part_id=" +
            part);
    };
    auto put = [&](const std::string& parameters) {
        return server_->request("PUT", "/library/parts/" + part + "?" + parameters, {kGuest}).status;
    };
    EXPECT_EQ(put("audioStreamID=" + audio + "&subtitleStreamID=" + subtitle + "&allParts=1"), 200);
    EXPECT_EQ(stored(), audio + "|" + subtitle);
    // A refused choice has to leave the stored pair untouched, so the row is read again after the
    // 400.
    EXPECT_EQ(put("audioStreamID=" + foreign), 400);
    EXPECT_EQ(stored(), audio + "|" + subtitle);
    // Choosing subtitle 0 is stored as 0 and not as NULL, and a request that names one kind of
    // stream leaves the other as it was.
    EXPECT_EQ(put("subtitleStreamID=0"), 200);
    EXPECT_EQ(stored(), audio + "|0");
    EXPECT_EQ(put("audioStreamID=x"), 400);
    EXPECT_EQ(server_->request("PUT", "/library/parts/99999999?audioStreamID=1").status, 404);
}

TEST_F(LibraryPlayState, TagEditsAndMaintenanceAnswer) {
    const std::string film = freshFilm(1);
    ASSERT_FALSE(film.empty());
    EXPECT_EQ(server_->request("PUT", "/library/metadata/" + film + "/genre/add?tag=Zydeco").status, 200);
    EXPECT_EQ(XmlAnswer(server_->get("/library/metadata/" + film).body).count("/MediaContainer/Video/Genre[@tag=\"Zydeco\"]"), 1u);
    EXPECT_EQ(server_->request("PUT", "/library/metadata/" + film + "/genre/remove?tag=Zydeco").status, 200);
    EXPECT_EQ(XmlAnswer(server_->get("/library/metadata/" + film).body).count("/MediaContainer/Video/Genre[@tag=\"Zydeco\"]"), 0u);

    for (const char* target : {"/library/sections/1/emptyTrash", "/library/optimize", "/library/clean/bundles"})
        EXPECT_EQ(server_->request("PUT", target).status, 200) << target;
    EXPECT_EQ(server_->get("/library/sections").status, 200) << "the library still answers after optimizing";
}

TEST_F(LibraryDeletes, DeleteRoutesAnswerAsTheyMay) {
    // The order of the cases matters at the end: the photo section is deleted with 200, and the
    // same request then finds nothing and answers 404. The check after the loop needs that
    // deletion to have taken the section's items along.
    struct Case {
        std::string target;
        long status;
    } const cases[] = {
        {"/library/metadata/1", 403},  // media deletion is off by default
        {"/library/sections/abc", 404},
        {"/library/sections/1/collection/abc", 404},
        {"/library/sections/2/indexes", 200},
        {"/library/nothing/here", 404},
        {"/library/sections/" + std::to_string(LibraryContent::kPhotos), 200},
        {"/library/sections/" + std::to_string(LibraryContent::kPhotos), 404},
    };
    for (const Case& c : cases) EXPECT_EQ(server_->request("DELETE", c.target).status, c.status) << c.target;
    EXPECT_EQ(querySql(server_->fixture().file(),
                       "select count(*) from metadata_items where library_section_id=" + std::to_string(LibraryContent::kPhotos)),
              "0");
}
