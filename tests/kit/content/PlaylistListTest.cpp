/*
 * Drives a playlist list controller against scripted server answers and checks both the requests
 * it sends and the list it shows. The fixture scripts the playlist and sort paths, and a test then
 * makes a controller, loads it once with update, and scripts a path again when it needs a refusal,
 * a delay or another list. Edits change the shown list before their answer arrives, so tests look
 * at the list once right after the call and again after pumping until the completion has run.
 * Delays on scripted answers set which of several pending requests is answered first, and the
 * ordered list of rating keys is the usual measure of the result.
 */
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKPlaylistListController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::test {
namespace {

// The order here, 11, 12, 13, 7, is the order the tests expect back after an undo. The entries
// differ on purpose: a plain audio playlist, a smart audio one, a video one and a folder, so that
// the filters can tell them apart. Road's leafCount of 4 is the base for the count checks further
// down.
const char* kPlaylists =
    R"(<MediaContainer size="4">)"
    R"(<Playlist ratingKey="11" key="/playlists/11/items" title="Road" playlistType="audio" smart="0" leafCount="4"/>)"
    R"(<Playlist ratingKey="12" key="/playlists/12/items" title="Top" playlistType="audio" smart="1" leafCount="9"/>)"
    R"(<Playlist ratingKey="13" key="/playlists/13/items" title="Films" playlistType="video" smart="0" leafCount="2"/>)"
    R"(<Directory ratingKey="7" key="/playlists?parent=7" title="Folder"/>)"
    R"(</MediaContainer>)";

// The first entry is the one a fresh controller is expected to have selected. The descending
// request value is the descKey, for example addedAt:desc.
const char* kSorts = R"(<MediaContainer size="2">)"
                     R"(<Directory defaultDirection="asc" key="titleSort" descKey="titleSort:desc" title="Title"/>)"
                     R"(<Directory defaultDirection="asc" key="addedAt" descKey="addedAt:desc" title="Added"/>)"
                     R"(</MediaContainer>)";

// The photos rollout decides whether photo albums are left out; tests set it directly.
class FlaggedPlaylistList : public VNKPlaylistListController {
public:
    using VNKPlaylistListController::VNKPlaylistListController;
    // Being an override, this replaces the base class's own decision. With true, a load that
    // leaves photo albums out sends playlistType=audio,video; with false it sends no type.
    bool isPhotosV5Enabled() override { return photosV5; }
    bool photosV5 = true;
};

class PlaylistListTest : public ContentTest {
protected:
    // These answers are the defaults for a whole test. Scripting the same path later in a test
    // replaces them, which is how a reload gets a different list.
    PlaylistListTest() {
        media.script("/playlists", ScriptedAnswer(200, kPlaylists));
        media.script("/playlists/sorts", ScriptedAnswer(200, kSorts));
    }
    // No folder means the top-level list. A call makes a new controller that starts unloaded and
    // with its own sorts, while the generator and source are shared through the fixture.
    std::shared_ptr<FlaggedPlaylistList> list(std::shared_ptr<VNKPlaylistFolder> folder = nullptr) {
        return vn::make<FlaggedPlaylistList>(generator, source, std::move(folder));
    }
    // Returns whether the completion ran before the wait gave up, not whether the load succeeded:
    // the error is dropped. A test that cares about the outcome has to look at the list.
    bool update(const std::shared_ptr<VNKPlaylistListController>& controller, bool photoAlbums = false) {
        bool done = false;
        controller->updatePlaylistsIncludingPhotoAlbums(photoAlbums, [&](const platform::ErrorPtr&) { done = true; });
        return pumpUntil([&] { return done; });
    }
    // Gives back the object the list holds, so a count changed by a later edit can be read through
    // the same pointer. Returns null when no entry has the key, for instance while an edit has
    // taken it away.
    static std::shared_ptr<VNKPlaylist> withKey(const VNKPlaylistListController& controller, const std::string& key) {
        for (auto& playlist : controller.allPlaylists())
            if (playlist->ratingKey == key) return playlist;
        return nullptr;
    }
    // Keeps the list order, so comparing the result checks positions as well as membership. An
    // entry without a rating key shows as a question mark instead of dropping out and hiding
    // itself.
    static std::vector<std::string> keysOf(const std::vector<std::shared_ptr<VNKPlaylist>>& playlists) {
        std::vector<std::string> keys;
        for (auto& playlist : playlists) keys.push_back(playlist->ratingKey.value_or("?"));
        return keys;
    }
    // Runs one edit and waits for its completion; true when it failed.
    template <class Edit>
    bool refused(Edit edit) {
        // The edit is called before any pumping, so expectations written inside it, after the
        // controller call, see the list as it stands before the answer is handled. Such checks
        // must stay inside the edit, because by the time this helper returns the undo has already
        // happened.
        bool done = false;
        platform::ErrorPtr failure;
        edit([&](const platform::ErrorPtr& error) {
            failure = error;
            done = true;
        });
        // EXPECT is needed here since ASSERT returns without a value and this function returns a
        // bool. If the wait times out, the failure is still null and the result reads as not
        // refused, next to the failed expectation.
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return failure != nullptr;
    }

    std::shared_ptr<VNKURIGenerator> generator = vn::make<VNKURIGenerator>(vn::make<VNKLibraryManager>());
};

TEST_F(PlaylistListTest, TheListAsksWithItsSortTypeAndFolderAndTheSortsOnce) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    // The last request on the path is the newest one. Comparing the whole query also proves that a
    // top-level list sends no parent.
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists").back()),
              (std::map<std::string, std::string>{{"sort", "titleSort"}, {"playlistType", "audio,video"}}));
    EXPECT_EQ(requestsFor("/playlists/sorts").size(), 1u);
    ASSERT_TRUE(controller->sorts());
    EXPECT_EQ(controller->sorts()->size(), 2u);
    EXPECT_EQ(controller->currentSort()->key(), "titleSort");

    // Asking for photo albums removes the playlistType filter altogether rather than adding a
    // third type to it.
    ASSERT_TRUE(update(controller, true));
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists").back()), (std::map<std::string, std::string>{{"sort", "titleSort"}}))
        << "photo albums wanted";
    EXPECT_EQ(requestsFor("/playlists/sorts").size(), 1u) << "sorts are loaded once";

    // Choosing a sort, then flipping it, reloads each time.
    auto added = (*controller->sorts())[1];
    // Nothing here calls update: setting the sort must start the load by itself. The request
    // counts run on from the two loads above, so this one is the third.
    controller->setCurrentSort(added);
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/playlists").size() == 3; }));
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists").back()).at("sort"), "addedAt");
    // The direction is changed on the sort object, not through the controller, so the fourth
    // request shows that the controller reacts to changes of its current sort.
    added->setDirection(VNKSortDirection::Descending);
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/playlists").size() == 4; }));
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists").back()).at("sort"), "addedAt:desc");

    // A folder's list names its parent; without the rollout no type is sent.
    auto folder = std::dynamic_pointer_cast<VNKPlaylistFolder>(withKey(*controller, "7"));
    // The list mixes playlists and folders under one base type. The cast proves that the Directory
    // element became a folder, and it also yields null if key 7 was not found.
    ASSERT_TRUE(folder);
    auto child = std::static_pointer_cast<FlaggedPlaylistList>(list(folder));
    // Has to be set before the load, since the flag decides what the request asks for.
    child->photosV5 = false;
    ASSERT_TRUE(update(child));
    // The child starts at titleSort although the first controller now stands at addedAt
    // descending, so a chosen sort does not carry over to a new controller.
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists").back()),
              (std::map<std::string, std::string>{{"sort", "titleSort"}, {"parent", "7"}}));
    EXPECT_EQ(requestsFor("/playlists/sorts").size(), 2u) << "a new controller loads its own sorts";
}

// A load that overtakes an earlier one (a sort chosen, then flipped) shows its own answer: the
// earlier answer, arriving late, is the list in an order no longer asked for, and a late failure
// of it would empty the list.
TEST_F(PlaylistListTest, ALateAnswerOfAnOvertakenLoadLeavesTheNewerList) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    // Two kinds of late answer are tried: a successful one holding just playlist 13, and a
    // failure. If either were applied, the final list would differ from the four entries expected.
    for (const ScriptedAnswer& late :
         {ScriptedAnswer(200, R"(<MediaContainer size="1"><Playlist ratingKey="13" title="Films" playlistType="video"/></MediaContainer>)",
                         "text/xml", {}, 1.0),
          ScriptedAnswer(500, "", "text/xml", {}, 1.0)}) {
        SCOPED_TRACE(late.status);
        std::atomic<int> asked{0};
        // The first request of the round gets the late answer and later ones get the full list at
        // once. The counter starts again from zero for each kind of answer.
        media.scriptResponder("/playlists",
                              [&asked, late](const RecordedRequest&) { return ++asked == 1 ? late : ScriptedAnswer(200, kPlaylists); });
        int done = 0;
        auto count = [&](const platform::ErrorPtr&) { ++done; };
        controller->updatePlaylistsIncludingPhotoAlbums(false, count);
        // The second load may start only once the first request has been received; otherwise it
        // would not be certain which load draws the late answer.
        ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
        controller->updatePlaylistsIncludingPhotoAlbums(false, count);
        // Both completions must run, that of the overtaken load too. Waiting for two also means
        // the late answer has been dealt with before the list is checked, so the check cannot pass
        // merely by being early.
        ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
        EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "7"}));
    }
}

// Loads started together, before the sorts came, share one sorts request: a second answer would
// replace the sorts the user may already be choosing from.
TEST_F(PlaylistListTest, LoadsStartedBeforeTheSortsArriveAskForThemOnce) {
    // Replaces the fixture's immediate answer, so that both loads below start while the sorts are
    // still missing.
    media.script("/playlists/sorts", ScriptedAnswer(200, kSorts, "text/xml", {}, 0.5));
    auto controller = list();
    int done = 0;
    auto count = [&](const platform::ErrorPtr&) { ++done; };
    controller->updatePlaylistsIncludingPhotoAlbums(false, count);
    controller->updatePlaylistsIncludingPhotoAlbums(false, count);
    ASSERT_TRUE(pumpUntil([&] { return done == 2 && controller->sorts(); }));
    // Sharing applies to the sorts alone: the two loads still send two list requests.
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/playlists").size() == 2; }));
    EXPECT_EQ(requestsFor("/playlists/sorts").size(), 1u);
    EXPECT_EQ(controller->sorts()->size(), 2u);
}

TEST_F(PlaylistListTest, PlaylistsAreFilteredByContentTypeAndOptions) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    // Options are bit flags and can be combined with a bitwise or. The expected keys are in list
    // order.
    struct Case {
        int64_t contentType;
        uint64_t options;
        std::vector<std::string> expected;
    };
    // Type 2 selects the audio playlists and 1 the video one. With type 2 and no options, 12 is
    // left out because it is smart; the smart flag brings it in. Folder 7 does not appear for type
    // 2 even with the folders flag, nor for type 1 with all options, but it does for type 0, which
    // matches no playlist here.
    for (const auto& c : std::vector<Case>{{2, VNKPlaylistListOptionsNone, {"11"}},
                                           {2, VNKPlaylistListOptionsFolders | VNKPlaylistListOptionsSmart, {"11", "12"}},
                                           {1, VNKPlaylistListOptionsAll, {"13"}},
                                           {0, VNKPlaylistListOptionsNone, {}},
                                           {0, VNKPlaylistListOptionsFolders, {"7"}}}) {
        SCOPED_TRACE(testing::Message() << c.contentType << "/" << c.options);
        EXPECT_EQ(keysOf(controller->playlistsWithContentType(c.contentType, c.options)), c.expected);
    }
}

TEST_F(PlaylistListTest, EditsShowAtOnceAndARefusalUndoesThem) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    auto road = withKey(*controller, "11");
    auto folder = withKey(*controller, "7");

    media.script("/playlists/11", ScriptedAnswer(500));
    EXPECT_TRUE(refused([&](auto done) {
        controller->movePlaylist(road, folder, done);
        // Runs after the call has returned and before the refusal is handled, so it sees the list
        // with 11 already taken out.
        EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"12", "13", "7"})) << "gone from the list at once";
    }));
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists/11").back()).at("parent"), "7");
    EXPECT_EQ(requestsFor("/playlists/11").back().method, "PUT");
    EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "7"})) << "restored";

    // A playlist from a folder moved to the top level lands at the end of this list.
    auto stray = VNKModel::modelWithXMLString<VNKPlaylist>(R"(<Playlist ratingKey="40" title="Stray" playlistType="audio"/>)");
    // This playlist was never in the controller's list, so the move has to add an entry rather
    // than find one.
    ASSERT_TRUE(stray);
    media.script("/playlists/40", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    EXPECT_FALSE(refused([&](auto done) { controller->movePlaylist(stray, nullptr, done); }));
    // The top level is sent as parent -1, not by leaving the parent out.
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists/40").back()).at("parent"), "-1");
    EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "7", "40"}));

    media.script("/playlists/12", ScriptedAnswer(500));
    EXPECT_TRUE(refused([&](auto done) {
        controller->deletePlaylist(withKey(*controller, "12"), done);
        // 40 is still present: the successful move above is kept while this later edit is tried.
        EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "13", "7", "40"}));
    }));
    EXPECT_EQ(requestsFor("/playlists/12").back().method, "DELETE");
    EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "7", "40"})) << "back in its place";

    media.script("/playlists/11/items", ScriptedAnswer(500));
    EXPECT_TRUE(refused([&](auto done) {
        controller->addMetadataToPlaylistWithURI(road, std::string("server://x/item/1"), 1, done);
        // The count passed to the call is added at once, 4 + 1 = 5, and the refusal takes it back
        // to 4.
        EXPECT_EQ(road->leafCount, 5);
    }));
    EXPECT_EQ(road->leafCount, 4);
    EXPECT_EQ(requestsFor("/playlists/11/items").back().method, "PUT");
    media.script("/playlists/11/items", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    EXPECT_FALSE(refused([&](auto done) { controller->addMetadataFromPlayQueue({std::string("88"), 2, 30}, road, done); }));
    // The last number of the play queue is what gets added: 4 + 30 = 34. This edit succeeded, so
    // the new count stays.
    EXPECT_EQ(road->leafCount, 34);
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists/11/items").back()).at("playQueueID"), "88");
}

// A play queue's count comes from the server: a huge one stops at the largest count instead of
// wrapping to a negative one, and a refusal still brings the old count back.
TEST_F(PlaylistListTest, AHugePlayQueueCountDoesNotWrapTheLeafCount) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    auto road = withKey(*controller, "11");
    ASSERT_TRUE(road);
    media.script("/playlists/11/items", ScriptedAnswer(500, "", "text/xml", {}, 0.3));
    const int64_t huge = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(refused([&](auto done) {
        controller->addMetadataFromPlayQueue({std::string("88"), 2, huge}, road, done);
        // 4 plus the largest 64-bit value does not fit, so the sum is held at that largest value.
        EXPECT_EQ(road->leafCount, huge);
    }));
    // Subtracting the queue's count from the capped value would give 0, not 4. The undo therefore
    // has to rest on the old count or on the amount really added.
    EXPECT_EQ(road->leafCount, 4);
}

// An edit refused only after the list was loaded again is undone on the list it changed: the new
// list is the server's word, and putting the old children in it would drop what the load brought.
TEST_F(PlaylistListTest, ARefusalThatComesAfterAReloadLeavesTheReloadedList) {
    // Playlist 14 is what tells the two lists apart: it is missing from the first load, so putting
    // the old children back would lose it.
    const char* reloaded = R"(<MediaContainer size="5">)"
                           R"(<Playlist ratingKey="11" key="/playlists/11/items" title="Road" playlistType="audio" smart="0"/>)"
                           R"(<Playlist ratingKey="12" key="/playlists/12/items" title="Top" playlistType="audio" smart="1"/>)"
                           R"(<Playlist ratingKey="13" key="/playlists/13/items" title="Films" playlistType="video" smart="0"/>)"
                           R"(<Playlist ratingKey="14" key="/playlists/14/items" title="New" playlistType="audio" smart="0"/>)"
                           R"(<Directory ratingKey="7" key="/playlists?parent=7" title="Folder"/>)"
                           R"(</MediaContainer>)";
    using Edit = std::function<void(VNKPlaylistListController&, VNKPlaylistListController::ErrorCompletion)>;
    // The playlists are looked up when the edit runs, so they are the objects of the controller it
    // is given, in the list as it is at that moment.
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"delete", [](VNKPlaylistListController& c, auto done) { c.deletePlaylist(withKey(c, "12"), std::move(done)); }},
        {"move", [](VNKPlaylistListController& c, auto done) { c.movePlaylist(withKey(c, "11"), withKey(c, "7"), std::move(done)); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // The previous round left the longer list scripted on this path, so the starting list has
        // to be put back before the new controller loads.
        media.script("/playlists", ScriptedAnswer(200, kPlaylists));
        auto controller = list();
        ASSERT_TRUE(update(controller));
        // The deletion is answered on path 12 and the move on path 11. Both are delayed long
        // enough for a reload to finish first.
        media.script("/playlists/11", ScriptedAnswer(500, "", "text/xml", {}, 2.0));
        media.script("/playlists/12", ScriptedAnswer(500, "", "text/xml", {}, 2.0));
        bool done = false;
        platform::ErrorPtr failure;
        edit(*controller, [&](const platform::ErrorPtr& error) {
            failure = error;
            done = true;
        });
        media.script("/playlists", ScriptedAnswer(200, reloaded));
        ASSERT_TRUE(update(controller));
        // Without this check, a refusal that came early would turn the test into a plain undo and
        // it could still pass.
        ASSERT_FALSE(done) << "the refusal is meant to come after the reload";
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_TRUE(failure);
        // 11 and 12 appear once each: the undo neither removes 14 nor adds a second copy of the
        // playlist the edit had taken away.
        EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "14", "7"}));
    }
}

// An edit refused after another one succeeded undoes only itself: a playlist deleted or moved away
// meanwhile does not come back, and one moved in meanwhile stays.
TEST_F(PlaylistListTest, ARefusedEditLeavesWhatAnotherEditChangedMeanwhile) {
    using Edit = std::function<void(VNKPlaylistListController&, VNKPlaylistListController::ErrorCompletion)>;
    // The lookup happens when the edit is run, so one set of edits serves the new controller that
    // each case creates.
    const Edit deleteTop = [](auto& c, auto done) { c.deletePlaylist(withKey(c, "12"), std::move(done)); };
    const Edit deleteFilms = [](auto& c, auto done) { c.deletePlaylist(withKey(c, "13"), std::move(done)); };
    const Edit moveRoadAway = [](auto& c, auto done) { c.movePlaylist(withKey(c, "11"), withKey(c, "7"), std::move(done)); };
    // A playlist of a folder moved to the top level this list shows.
    const Edit moveStrayIn = [](auto& c, auto done) {
        c.movePlaylist(VNKModel::modelWithXMLString<VNKPlaylist>(R"(<Playlist ratingKey="40" title="Stray" playlistType="audio"/>)"),
                       nullptr, std::move(done));
    };
    // The refused edit is started first and the other one follows while it is still waiting. The
    // refused path is named separately so that just that request fails.
    struct Case {
        const char* name;
        Edit refused;
        const char* refusedPath;
        Edit meanwhile;
        std::vector<std::string> expected;
    };
    // Take the deletion of 12 followed by moving 11 away: the list goes 11, 12, 13, 7, then 11,
    // 13, 7, then 13, 7. The refusal puts 12 back, giving 12, 13, 7. Restoring a saved copy of the
    // list would bring 11 back as well, though its move succeeded.
    const std::vector<Case> cases = {
        {"a refused deletion after a deletion", deleteTop, "/playlists/12", deleteFilms, {"11", "12", "7"}},
        {"a refused deletion after a move away", deleteTop, "/playlists/12", moveRoadAway, {"12", "13", "7"}},
        {"a refused move away after a deletion", moveRoadAway, "/playlists/11", deleteFilms, {"11", "12", "7"}},
        {"a refused move away after a move in", moveRoadAway, "/playlists/11", moveStrayIn, {"11", "12", "13", "7", "40"}},
        {"a refused move in after a deletion", moveStrayIn, "/playlists/40", deleteFilms, {"11", "12", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the refusal left by the previous case. It has to come before the refused path is
        // scripted, or it would overwrite that answer.
        for (const char* path : {"/playlists/11", "/playlists/12", "/playlists/13", "/playlists/40"})
            media.script(path, ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
        media.script(c.refusedPath, ScriptedAnswer(500, "", "text/xml", {}, 1.0));
        auto controller = list();
        ASSERT_TRUE(update(controller));
        platform::ErrorPtr refusal, other;
        int done = 0;
        c.refused(*controller, [&](const platform::ErrorPtr& error) {
            refusal = error;
            ++done;
        });
        // Started without pumping in between, so both edits are pending together. Its answer has
        // no delay and the refusal does, so this one succeeds first.
        c.meanwhile(*controller, [&](const platform::ErrorPtr& error) {
            other = error;
            ++done;
        });
        ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
        EXPECT_TRUE(refusal);
        EXPECT_FALSE(other);
        EXPECT_EQ(keysOf(controller->allPlaylists()), c.expected);
    }
}

// Edits made while an earlier one still waits, all refused (as this read-only server refuses
// every edit): whichever refusal comes first, the playlists come back in the order they stood in,
// though each later edit saw a list without what the earlier ones took away.
TEST_F(PlaylistListTest, OverlappingRefusedEditsPutThePlaylistsBackInTheirOrder) {
    using Edit = std::function<void(VNKPlaylistListController&, VNKPlaylistListController::ErrorCompletion)>;
    // Holds the key as a plain pointer, which is fine for the string literals used below because
    // they live as long as the program.
    auto deleting = [](const char* key) -> Edit {
        return [key](auto& c, auto done) { c.deletePlaylist(withKey(c, key), std::move(done)); };
    };
    // The target folder is looked up in the same list, so folder 7 must still be there when the
    // edit runs; no case removes it.
    auto movingAway = [](const char* key) -> Edit {
        return [key](auto& c, auto done) { c.movePlaylist(withKey(c, key), withKey(c, "7"), std::move(done)); };
    };
    struct Case {
        const char* name;
        std::vector<std::pair<Edit, const char*>> edits;  // each with the path it is refused at
        // Matched to the edits by index, so both lists need the same length. A larger value means
        // a later refusal.
        std::vector<double> delays;
    };
    // In the last case, deleting 11, 13 and 12 leaves just 7, and 12 stood at index 0 when it was
    // removed. Its refusal comes last, when the list is 11, 13, 7. Inserting at the remembered
    // index would give 12, 11, 13, 7, so the place has to be found from the original order
    // instead.
    const std::vector<Case> cases = {
        {"two deletions, answered in order", {{deleting("11"), "/playlists/11"}, {deleting("12"), "/playlists/12"}}, {0.05, 0.2}},
        {"two deletions, answered the other way round",
         {{deleting("11"), "/playlists/11"}, {deleting("12"), "/playlists/12"}},
         {0.2, 0.05}},
        {"a deletion and a move away", {{deleting("12"), "/playlists/12"}, {movingAway("13"), "/playlists/13"}}, {0.05, 0.2}},
        {"three deletions",
         {{deleting("11"), "/playlists/11"}, {deleting("13"), "/playlists/13"}, {deleting("12"), "/playlists/12"}},
         {0.05, 0.2, 0.35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.edits.size(); ++i) media.script(c.edits[i].second, ScriptedAnswer(500, "", "text/xml", {}, c.delays[i]));
        auto controller = list();
        ASSERT_TRUE(update(controller));
        const auto before = keysOf(controller->allPlaylists());
        int done = 0, failed = 0;
        // The edits are started back to back with no pumping, so later ones work on a list already
        // shortened by the earlier ones.
        for (const auto& edit : c.edits)
            edit.first(*controller, [&](const platform::ErrorPtr& error) {
                failed += error != nullptr;
                ++done;
            });
        // One entry is gone per edit, moves included, since a playlist moved into a folder leaves
        // this list.
        EXPECT_EQ(controller->allPlaylists().size(), before.size() - c.edits.size()) << "shown at once";
        ASSERT_TRUE(pumpUntil([&] { return done == int(c.edits.size()); }));
        EXPECT_EQ(failed, done);
        EXPECT_EQ(keysOf(controller->allPlaylists()), before);
    }
}

// A server that keeps its playlists read-only answers every edit with a 200 whose container
// carries a negative status and a message: the edit failed and is undone like a failed request.
TEST_F(PlaylistListTest, ARefusalInsideASuccessfulAnswerFailsAndUndoesEveryEdit) {
    // The request itself succeeds here, so the failure can be noticed only by reading the
    // container's status.
    const ScriptedAnswer refusal(200, R"(<MediaContainer size="0" status="-1" message="You cannot edit playlists here."/>)");
    for (const char* path : {"/playlists/11", "/playlists/12", "/playlists/11/items"}) media.script(path, refusal);
    auto controller = list();
    ASSERT_TRUE(update(controller));
    auto road = withKey(*controller, "11");
    const auto before = keysOf(controller->allPlaylists());

    EXPECT_TRUE(refused([&](auto done) { controller->movePlaylist(road, withKey(*controller, "7"), done); }));
    EXPECT_EQ(keysOf(controller->allPlaylists()), before);
    EXPECT_TRUE(refused([&](auto done) { controller->deletePlaylist(withKey(*controller, "12"), done); }));
    EXPECT_EQ(keysOf(controller->allPlaylists()), before);
    // The count goes from 4 to 6 and must come back to 4, as it does after a failed request.
    EXPECT_TRUE(refused([&](auto done) { controller->addMetadataToPlaylistWithURI(road, std::string("server://x/item/1"), 2, done); }));
    EXPECT_EQ(road->leafCount, 4);

    // Loading and creating use the same path, so it is scripted as refused only after the list has
    // been loaded.
    media.script("/playlists", refusal);
    auto item = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Track ratingKey="5" key="/library/metadata/5" type="track" title="T"/>)");
    ASSERT_TRUE(item);
    EXPECT_TRUE(refused([&](auto done) {
        // Creation reports a playlist and an error, while the helper expects just an error, so
        // this completion passes the error on after checking that no playlist was handed over.
        controller->createPlaylistWithMetadata(item, "New",
                                               [done](const std::shared_ptr<VNKPlaylist>& made, const platform::ErrorPtr& error) {
                                                   EXPECT_FALSE(made);
                                                   done(error);
                                               });
    }));
    EXPECT_EQ(keysOf(controller->allPlaylists()), before);
}

TEST_F(PlaylistListTest, OnlyAPlaylistMadeFromAnItemJoinsTheList) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    // Scripted after the load, so that the creation request gets this answer while the list keeps
    // its four entries.
    media.script("/playlists",
                 ScriptedAnswer(200, R"(<MediaContainer size="1">)"
                                     R"(<Playlist ratingKey="50" title="New" playlistType="audio" smart="0"/></MediaContainer>)"));
    auto item = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Track ratingKey="5" key="/library/metadata/5" type="track" title="T"/>)");
    ASSERT_TRUE(item);
    std::shared_ptr<VNKPlaylist> made;
    bool done = false;
    controller->createPlaylistWithMetadata(item, "New", [&](const std::shared_ptr<VNKPlaylist>& playlist, const platform::ErrorPtr&) {
        made = playlist;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(made);
    auto create = requestsFor("/playlists").back();
    EXPECT_EQ(create.method, "POST");
    auto query = requestQueryOf(create);
    // The uri is left out of the exact comparison; what remains must match completely, so an extra
    // parameter would fail the test.
    query.erase("uri");
    EXPECT_EQ(query, (std::map<std::string, std::string>{{"smart", "0"}, {"title", "New"}, {"type", "audio"}}));
    // The new playlist goes to the end, after the folder, without another load.
    EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "7", "50"}));

    done = false;
    controller->createPlaylistFromPlayQueue({std::string("9"), 2, 3}, "Queue",
                                            [&](const std::shared_ptr<VNKPlaylist>&, const platform::ErrorPtr&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(requestQueryOf(requestsFor("/playlists").back()).at("playQueueID"), "9");
    EXPECT_EQ(controller->allPlaylists().size(), 5u) << "a play queue's playlist waits for the next load";
}

// A list loaded again while a creation was on its way already holds the new playlist: the answer
// of the creation does not add it a second time.
TEST_F(PlaylistListTest, APlaylistMadeWhileTheListLoadedAgainIsListedOnce) {
    auto controller = list();
    ASSERT_TRUE(update(controller));
    // Here 50 stands before the folder, as the server orders it. Adding it again from the
    // creation's answer would show as a second 50 at the end.
    const char* withNew = R"(<MediaContainer size="5">)"
                          R"(<Playlist ratingKey="11" key="/playlists/11/items" title="Road" playlistType="audio" smart="0"/>)"
                          R"(<Playlist ratingKey="12" key="/playlists/12/items" title="Top" playlistType="audio" smart="1"/>)"
                          R"(<Playlist ratingKey="13" key="/playlists/13/items" title="Films" playlistType="video" smart="0"/>)"
                          R"(<Playlist ratingKey="50" key="/playlists/50/items" title="New" playlistType="audio" smart="0"/>)"
                          R"(<Directory ratingKey="7" key="/playlists?parent=7" title="Folder"/>)"
                          R"(</MediaContainer>)";
    std::atomic<int> posts{0};
    // Loads and the creation share this path and are told apart by method: a load is answered at
    // once with the new list, the creation late.
    media.scriptResponder("/playlists", [&posts, withNew](const RecordedRequest& request) {
        if (request.method != "POST") return ScriptedAnswer(200, withNew);
        ++posts;
        return ScriptedAnswer(200,
                              R"(<MediaContainer size="1"><Playlist ratingKey="50" title="New" playlistType="audio" smart="0"/>)"
                              R"(</MediaContainer>)",
                              "text/xml", {}, 1.5);
    });
    auto item = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Track ratingKey="5" key="/library/metadata/5" type="track" title="T"/>)");
    ASSERT_TRUE(item);
    bool done = false;
    controller->createPlaylistWithMetadata(item, "New",
                                           [&](const std::shared_ptr<VNKPlaylist>&, const platform::ErrorPtr&) { done = true; });
    // The reload must not start before the creation has reached the server, because the case under
    // test is a list that already contains the playlist when its creation is answered.
    ASSERT_TRUE(pumpUntil([&] { return posts == 1; }));
    ASSERT_TRUE(update(controller));
    ASSERT_FALSE(done) << "the creation is meant to be answered after the reload";
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // 50 keeps the place the reload gave it, which shows that the late answer neither repeated nor
    // moved it.
    EXPECT_EQ(keysOf(controller->allPlaylists()), (std::vector<std::string>{"11", "12", "13", "50", "7"}));
}

}  // namespace
}  // namespace vorn::test
