/*
 * Tests the playlist and metadata controllers against a scripted server: an edit has to show at
 * once, send the right request, and be undone when the server refuses it or the connection is
 * lost. ItemsTest holds the shared steps of scripting an answer, fetching a list and reading back
 * the recorded requests; PlaylistTest and MetadataControllerTest build their controllers on top of
 * it. Answers are scripted before the call that needs them, then the event loop is pumped until
 * the completion has run. Many cases delay answers so that two edits, or an edit and a reload,
 * finish in a chosen order. One test drives a fake content source instead and completes its loads
 * by hand.
 */
#include "kit/content/VNKMetadataController.h"
#include "kit/content/VNKPlaylistContentController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"
#include "kit/sync/VNKMetadataNeedsUpdate.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <gtest/gtest.h>

#include <clocale>

namespace vorn::test {
namespace {

// Query parameters of a request as "name=value", in the order sent, without the identity ones.
std::vector<std::string> parametersOf(const RecordedRequest& request) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < request.query.size()) {
        // The min turns npos into the query's length, so the last parameter is taken to the end.
        // With "a=1&b=2" the first pass cuts at 3 and restarts at 4; the second finds no "&", cuts
        // at 7 and sets start to 8, which ends the loop.
        size_t end = std::min(request.query.find('&', start), request.query.size());
        auto part = request.query.substr(start, end - start);
        // Identity parameters are dropped so that tests can compare the whole list exactly and
        // still notice an extra or missing parameter.
        if (!part.starts_with("X-Vorn-")) out.push_back(part);
        start = end + 1;
    }
    // The result is sorted, so expected lists must be written in alphabetical order and say
    // nothing about the order in which the parameters were sent.
    std::sort(out.begin(), out.end());
    return out;
}

// Shared base of both fixtures. Items come from parsed server answers instead of being built by
// hand, so the controllers under test get objects that carry the list's content source and state.
class ItemsTest : public ContentTest {
protected:
    // The first item of the list the server answers at `path`.
    template <class C = VNKContainer>
    std::shared_ptr<C> fetch(const std::string& path, const std::string& xml) {
        media.script(path, ScriptedAnswer(200, xml));
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler(path, collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        // The cast gives null when the answer was mapped to another container class or when there
        // was no container. The check above is not fatal, because a function that returns a value
        // can't use ASSERT, so null can reach the caller.
        return std::dynamic_pointer_cast<C>(answer.container);
    }
    // Scripts the server's root answer and activates the server with it. The root attributes, such
    // as multiuser, are what the permission checks of the metadata controller depend on. The
    // identifier has to be the one the server object was made with, which is why the permissions
    // test passes the same string to both.
    void activateWith(const std::string& rootAttributes, const std::string& identifier = "server-1") {
        media.script("/", ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier=")" + identifier + R"(" version="1.40.0.0" )" +
                                                  rootAttributes + "/>"));
        // A fatal failure here leaves only this helper, as ASSERT returns from the function it
        // stands in; the calling test goes on to its next line.
        ASSERT_FALSE(activate(server));
    }
    RecordedRequest last(const std::string& path) const {
        auto all = requestsFor(path);
        // With no request recorded for the path, an empty request is returned instead of reading
        // the back of an empty vector. A check of its method or query then fails normally.
        return all.empty() ? RecordedRequest{} : all.back();
    }
};

// MARK: Playlists

const char* kPlaylistItems = R"(<MediaContainer size="4" ratingKey="31" playlistType="video">
<Video type="movie" key="/library/metadata/1" ratingKey="1" title="A" playlistItemID="40"/>
<Video type="movie" key="/library/metadata/2" ratingKey="2" title="B" playlistItemID="41"/>
<Video type="movie" key="/library/metadata/1" ratingKey="1" title="A" playlistItemID="42"/>
<Video type="movie" key="/library/metadata/3" ratingKey="3" title="C" playlistItemID="43"/>
</MediaContainer>)";

// Starts each test with a loaded playlist of four entries, 40 to 43. Entries 40 and 42 are the
// same movie, so the rating key can't tell them apart; only the playlist item ID can, and the
// tests compare lists by it.
class PlaylistTest : public ItemsTest {
protected:
    // The controller needs the playlist object, so the list of playlists is fetched first, and the
    // delegate is set before loading so that the finish is counted. A constructor can't use
    // ASSERT, hence the check followed by a return, which leaves playlist and controller null if
    // the first fetch fails.
    PlaylistTest() {
        auto lists = fetch<VNKPlaylistContentContainer>(
            "/playlists",
            R"(<MediaContainer size="2"><Playlist ratingKey="31" key="/playlists/31/items" playlistType="video" smart="0" title="P"/>
<Directory key="/playlists?parent=5" title="Folder"/><Directory key="addedAt" defaultDirection="desc" title="Added"/></MediaContainer>)");
        EXPECT_TRUE(lists);
        if (!lists) return;
        // The positions follow the scripted answer: 0 is the playlist, 1 the folder, 2 the sort.
        // Both Directory elements parse to different classes, and the cast leaves folder null if
        // the second one became something else.
        folder = std::dynamic_pointer_cast<VNKPlaylistFolder>(lists->allChildren().at(1));
        sort = lists->allChildren().at(2);
        playlist = std::dynamic_pointer_cast<VNKPlaylist>(lists->allChildren().front());
        media.script("/playlists/31/items", ScriptedAnswer(200, kPlaylistItems));
        controller = vn::make<VNKPlaylistContentController>(playlist);
        controller->setDelegate(std::static_pointer_cast<VNKContentControllerDelegate>(delegateObject));
        controller->loadContent();
        // Waits for the loading flag as well as the delegate's call, so that a test starts with an
        // idle controller and later waits on that flag see only their own load.
        EXPECT_TRUE(pumpUntil([&] { return delegateObject->finishes == 1 && !controller->isLoadingContent(); }));
    }
    std::vector<int64_t> entries() const {
        std::vector<int64_t> out;
        // An absent section counts as an empty list, which is what the clear case compares with.
        // value_or returns a vector of its own and the loop keeps it alive, so taking the children
        // by reference is valid.
        for (auto& child : controller->contentInSection(0).value_or(std::vector<VNKModelPtr>{}))
            out.push_back(std::dynamic_pointer_cast<VNKPlaylistMetadata>(child)->playlistItemID);
        return out;
    }
    // Looks the entry up in the list as it is shown now, so an index means something else after an
    // edit: once entry 40 is removed, entry(2) is 43 and no longer 42.
    std::shared_ptr<VNKMetadata> entry(size_t i) const {
        return std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(i));
    }

    // Counts the callbacks. Tests compare differences of removed, since a group removal reports
    // each entry and then the group.
    struct Delegate : VNKPlaylistContentControllerDelegate {
        void contentControllerDidFinishLoadingContent(VNKContentController&) override { ++finishes; }
        void playlistContentControllerRemovedItems(VNKPlaylistContentController&) override { ++removed; }
        int finishes = 0, removed = 0;
    };
    std::shared_ptr<VNKPlaylist> playlist;
    std::shared_ptr<VNKPlaylistFolder> folder;
    VNKModelPtr sort;
    std::shared_ptr<Delegate> delegateObject = std::make_shared<Delegate>();
    std::shared_ptr<VNKPlaylistContentController> controller;
};

// One answer of mixed elements is mapped to three classes, and the playlist's derived strings are
// checked on the way. The constructor has already loaded the entries used at the end.
TEST_F(PlaylistTest, AnswersMapToPlaylistsFoldersSortsAndEntries) {
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->contentType(), VNKContentTypeVideo);
    EXPECT_TRUE(folder);
    EXPECT_EQ(folder->contentType(), 0);
    EXPECT_TRUE(sort && sort->isKindOfClassNamed("VNKSort"));
    playlist->guid = "g h";
    // The guid is percent-encoded for use in a URI, so its space becomes %20.
    EXPECT_EQ(playlist->URI(), "playlist:///g%20h");
    playlist->composite = "/playlists/31/composite/9?a=1";
    // The composite path already has a query, so rows and cols must be joined with "&"; a second
    // "?" would make them part of the value of a.
    EXPECT_EQ(playlist->compositeWithRowsColumns(1, 1), "/playlists/31/composite/9?a=1&rows=1&cols=1");
    EXPECT_EQ(entries(), (std::vector<int64_t>{40, 41, 42, 43}));
    auto loaded = std::dynamic_pointer_cast<VNKPlaylistContentContainer>(controller->container());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ratingKey, "31");
}

// Each edit shows at once; a refusal (an error status, or a 200 whose container says status -1)
// puts the old list back before the completion runs.
TEST_F(PlaylistTest, EditsShowAtOnceAndRefusalsAreUndone) {
    const std::string refused = R"(<MediaContainer size="0" status="-1" message="Playlist is read only"/>)";
    // One edit with the request it must send and the list it must show at once. An empty query
    // means that no "after" parameter may be sent, which is how a move to the top differs from a
    // move after an entry. The run functions call entry() only when they are run, so they pick
    // from the list as it stands for that answer.
    struct Case {
        std::string name, path, method;
        std::function<void(std::function<void(const platform::ErrorPtr&)>)> run;
        std::vector<int64_t> shown;
        std::string query;
    } cases[] = {
        {"move to the top",
         "/playlists/31/items/43/move",
         "PUT",
         [&](auto done) { controller->moveAfter(entry(3), nullptr, done); },
         {43, 40, 41, 42},
         ""},
        {"move after 41",
         "/playlists/31/items/40/move",
         "PUT",
         [&](auto done) { controller->moveAfter(entry(0), entry(1), done); },
         {41, 40, 42, 43},
         "after=41"},
        // Dropped where it stands: nothing moves, least of all to the top.
        {"move after itself",
         "/playlists/31/items/41/move",
         "PUT",
         [&](auto done) { controller->moveAfter(entry(1), entry(1), done); },
         {40, 41, 42, 43},
         "after=41"},
        {"remove one entry of a twice-listed item",
         "/playlists/31/items/40",
         "DELETE",
         [&](auto done) { controller->remove(entry(0), done); },
         {41, 42, 43},
         ""},
        {"clear", "/playlists/31/items", "DELETE", [&](auto done) { controller->clear(done); }, {}, ""},
    };
    for (const auto& c : cases) {
        // Each edit is tried with an HTTP error, with a refusal inside a 200 and with an
        // acceptance. A refused try must leave the four loaded entries, so the next one can start
        // from them without a reload.
        for (auto answer : {ScriptedAnswer(500, ""), ScriptedAnswer(200, refused), ScriptedAnswer(200, "<MediaContainer size=\"0\"/>")}) {
            media.script(c.path, answer);
            std::vector<int64_t> during;
            int calls = 0;
            platform::ErrorPtr error;
            c.run([&](const platform::ErrorPtr& e) {
                error = e;
                // Reading the list inside the completion shows that the undo came first; reading
                // it after the wait could not tell the two orders apart.
                during = entries();
                ++calls;
            });
            // Nothing has been pumped since the edit was started, so this sees the list before the
            // answer is handled.
            EXPECT_EQ(entries(), c.shown) << c.name;
            ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << c.name;
            // Of the three bodies only the refused one contains "-1", so this tells an accepted
            // edit from a refusal that also has status 200.
            const bool ok = answer.status == 200 && answer.body.find("-1") == std::string::npos;
            EXPECT_EQ(error == nullptr, ok) << c.name << " " << answer.body;
            EXPECT_EQ(during, ok ? c.shown : std::vector<int64_t>({40, 41, 42, 43})) << c.name << " " << answer.body;
            auto request = last(c.path);
            EXPECT_EQ(request.method, c.method) << c.name;
            EXPECT_EQ(request.query.find("after=") == std::string::npos, c.query.empty()) << c.name;
            if (!c.query.empty()) {
                EXPECT_NE(request.query.find(c.query), std::string::npos) << c.name;
            }
            // Only an accepted edit changes the list for good. The list is scripted again before
            // loading because the clear case puts the answer to its DELETE at the same path the
            // list is loaded from.
            if (ok) {
                // Back to the loaded list for the next case.
                media.script("/playlists/31/items", ScriptedAnswer(200, kPlaylistItems));
                controller->loadContent();
                ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent() && entries().size() == 4; }));
            }
        }
    }
}

// An edit refused only after the playlist was loaded again leaves the new list: the old order put
// into it would hide the entries the load brought.
TEST_F(PlaylistTest, ARefusalThatComesAfterAReloadLeavesTheReloadedList) {
    // Entry 44 is missing from the first list, so a count of five proves that the reload has
    // arrived, and its absence at the end would show that an old list was put back.
    const char* reloaded = R"(<MediaContainer size="5" ratingKey="31" playlistType="video">
<Video type="movie" key="/library/metadata/1" ratingKey="1" title="A" playlistItemID="40"/>
<Video type="movie" key="/library/metadata/2" ratingKey="2" title="B" playlistItemID="41"/>
<Video type="movie" key="/library/metadata/1" ratingKey="1" title="A" playlistItemID="42"/>
<Video type="movie" key="/library/metadata/3" ratingKey="3" title="C" playlistItemID="43"/>
<Video type="movie" key="/library/metadata/4" ratingKey="4" title="D" playlistItemID="44"/>
</MediaContainer>)";
    const std::vector<std::pair<const char*, std::function<void(std::function<void(const platform::ErrorPtr&)>)>>> edits = {
        {"move", [&](auto done) { controller->moveAfter(entry(3), nullptr, done); }},
        {"clear", [&](auto done) { controller->clear(done); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        media.script("/playlists/31/items/43/move", ScriptedAnswer(500, "", "text/xml", {}, 2.0));
        // The clear and the reload use the same path and differ only in their method, so one
        // responder has to refuse the first late and answer the second at once. The captured
        // pointer refers to a string literal and stays valid for as long as the responder is kept.
        media.scriptResponder("/playlists/31/items", [reloaded](const RecordedRequest& request) {
            return request.method == "DELETE" ? ScriptedAnswer(500, "", "text/xml", {}, 2.0) : ScriptedAnswer(200, reloaded);
        });
        int calls = 0;
        platform::ErrorPtr error;
        edit([&](const platform::ErrorPtr& e) {
            error = e;
            ++calls;
        });
        // The load starts while the edit is still unanswered; that overlap is what the test is
        // about.
        controller->loadContent();
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent() && entries().size() == 5; }));
        // Guards the test itself: had the refusal come before the reload, the last check would
        // pass without testing the late undo.
        ASSERT_EQ(calls, 0) << "the refusal is meant to come after the reload";
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        EXPECT_TRUE(error);
        EXPECT_EQ(entries(), (std::vector<int64_t>{40, 41, 42, 43, 44}));
        // Brings back the four-entry answer so that the next edit starts from the same list, where
        // entry(3) is 43.
        media.scriptResponder("/playlists/31/items", [](const RecordedRequest&) { return ScriptedAnswer(200, kPlaylistItems); });
        controller->loadContent();
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent() && entries().size() == 4; }));
    }
}

// Of entries 40, 41 and 43 only 41 is refused. Entry 42 is the same movie as 40 and must stay,
// which shows that the removal goes by entry and not by item.
TEST_F(PlaylistTest, RemovingSeveralReportsTheFirstFailureAfterEveryRestore) {
    media.script("/playlists/31/items/40", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    media.script("/playlists/31/items/41", ScriptedAnswer(500, ""));
    media.script("/playlists/31/items/43", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    const int removedBefore = delegateObject->removed;
    // The three entries are looked up before the call starts, so the indexes 0, 1 and 3 all refer
    // to the full list and mean 40, 41 and 43.
    auto error = waitForAnswer([&](auto done) { controller->removeMultiple({entry(0), entry(1), entry(3)}, done); });
    ASSERT_TRUE(error);
    auto all = error->userInfo().objectForKey(VNKPlaylistContentControllerAllErrorsKey).array();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    EXPECT_EQ(delegateObject->removed - removedBefore, 4) << "each removal, then the group";
    // Three requests in total mean one for each entry: the failed removal is not sent again.
    EXPECT_EQ(requestsFor("/playlists/31/items/40").size() + requestsFor("/playlists/31/items/41").size() +
                  requestsFor("/playlists/31/items/43").size(),
              3u);
    auto shown = entries();
    EXPECT_NE(std::find(shown.begin(), shown.end(), 41), shown.end()) << "the failed entry is back";
    EXPECT_NE(std::find(shown.begin(), shown.end(), 42), shown.end()) << "the other entry of the same item stays";
    EXPECT_EQ(shown, (std::vector<int64_t>{41, 42})) << "the failed entry in its place; the removed ones stay gone";
}

// Removals refused while others still wait put their entries back where they stood, whichever
// answer comes first: each later removal saw a list already without the earlier entries.
TEST_F(PlaylistTest, RefusedRemovalsComeBackInTheirOrderWhateverOrderTheyAreAnsweredIn) {
    // Removing 40, 41 and 43 leaves only 42. Answered in order, 40 returns first and gives 40, 42;
    // then 41 must go between them. When 41 was removed it stood at index 0 of 41, 42, 43, so
    // putting it back at that index would place it before 40. The other cases vary the answer
    // order and remove neighbours, where an entry that stood next to the restored one may itself
    // still be missing.
    struct Case {
        std::string name;
        std::vector<size_t> removed;
        std::vector<double> delays;  // of each removal's refusal, in the order removed
    } cases[] = {
        {"three, answered in order", {0, 1, 3}, {0.05, 0.2, 0.35}},
        {"three, the last answered first", {0, 1, 3}, {0.35, 0.2, 0.05}},
        {"neighbours, answered in order", {1, 2}, {0.05, 0.2}},
        {"neighbours taken back to front", {2, 1}, {0.05, 0.2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entries are collected before the first removal because each removal shifts the
        // positions that entry() uses.
        std::vector<std::shared_ptr<VNKMetadata>> items;
        for (size_t i = 0; i < c.removed.size(); ++i) {
            items.push_back(entry(c.removed[i]));
            // The loaded IDs run from 40 without gaps, so 40 plus the index names the entry: index
            // 3 is 43.
            media.script("/playlists/31/items/" + std::to_string(40 + c.removed[i]), ScriptedAnswer(500, "", "text/xml", {}, c.delays[i]));
        }
        // One counter for each removal, so that a completion that runs twice can't stand in for
        // one that never ran.
        std::vector<int> answered(items.size(), 0);
        for (size_t i = 0; i < items.size(); ++i)
            controller->remove(items[i], [&answered, i](const platform::ErrorPtr&) { ++answered[i]; });
        ASSERT_TRUE(pumpUntil([&] { return std::all_of(answered.begin(), answered.end(), [](int n) { return n == 1; }); }));
        EXPECT_EQ(entries(), (std::vector<int64_t>{40, 41, 42, 43}));
    }
    // No answers are scripted here: the group removal relies on the refusals the loop left for 40,
    // 41 and 43, whose delays differ as well.
    auto error = waitForAnswer([&](auto done) { controller->removeMultiple({entry(0), entry(1), entry(3)}, done); });
    EXPECT_TRUE(error);
    EXPECT_EQ(entries(), (std::vector<int64_t>{40, 41, 42, 43}));
}

// A move or a clear refused after a removal made before it was refused as well: neither puts back
// the list it saw, which lacked the removed entry, over the entry the removal's refusal restored.
TEST_F(PlaylistTest, AMoveOrClearRefusedAfterARefusedRemovalKeepsTheRemovedEntry) {
    // After 40 is removed the list is 41, 42, 43, and the move shows 43, 41, 42. If the move's
    // undo put back the list it saw, 40 would be lost once its own refusal had restored it. Both
    // answer orders are tried, since the result must not depend on which undo runs first.
    struct Case {
        std::string name, path;
        std::function<void(std::function<void(const platform::ErrorPtr&)>)> then;
        double removalDelay, thenDelay;
    } cases[] = {
        {"a move, answered after the removal", "/playlists/31/items/43/move",
         [&](auto done) { controller->moveAfter(entry(2), nullptr, done); }, 0.05, 0.2},
        {"a move, answered before the removal", "/playlists/31/items/43/move",
         [&](auto done) { controller->moveAfter(entry(2), nullptr, done); }, 0.2, 0.05},
        {"a clear, answered after the removal", "/playlists/31/items", [&](auto done) { controller->clear(done); }, 0.05, 0.2},
        {"a clear, answered before the removal", "/playlists/31/items", [&](auto done) { controller->clear(done); }, 0.2, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script("/playlists/31/items", ScriptedAnswer(200, kPlaylistItems));
        controller->loadContent();
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent() && entries().size() == 4; }));
        media.script("/playlists/31/items/40", ScriptedAnswer(500, "", "text/xml", {}, c.removalDelay));
        // The clear's DELETE is refused after the delay, while loads from the same path keep
        // working. The delay is copied into the lambda, which does not depend on the loop's case.
        media.scriptResponder("/playlists/31/items", [delay = c.thenDelay](const RecordedRequest& request) {
            return request.method == "DELETE" ? ScriptedAnswer(500, "", "text/xml", {}, delay) : ScriptedAnswer(200, kPlaylistItems);
        });
        media.script("/playlists/31/items/43/move", ScriptedAnswer(500, "", "text/xml", {}, c.thenDelay));
        int answered = 0;
        // The removal must come first: the next edit calls entry(2) on the shortened list, where
        // that is 43, the entry its scripted move path names.
        controller->remove(entry(0), [&](const platform::ErrorPtr&) { ++answered; });
        c.then([&](const platform::ErrorPtr&) { ++answered; });
        ASSERT_TRUE(pumpUntil([&] { return answered == 2; }));
        EXPECT_EQ(entries(), (std::vector<int64_t>{40, 41, 42, 43}));
    }
}

// MARK: Metadata controller

const char* kMovie = R"(<MediaContainer size="1" identifier="com.vornapp.plugins.library" librarySectionUUID="S">
<Video type="movie" key="/library/metadata/123" ratingKey="123" title="Film" viewCount="2" leafCount="10" viewOffset="120000" duration="600000">
<Media id="1"><Part id="5" file="/f.mkv" accessible="1" exists="1"><Stream id="7" streamType="2" selected="1"/><Stream id="8" streamType="2"/><Stream id="9" streamType="3" selected="1"/></Part></Media>
<Media id="2"><Part id="6" file="/g.mkv"><Stream id="70" streamType="2" selected="1"/></Part></Media>
</Video></MediaContainer>)";

// Keeps two objects apart: item is the entry as the list showed it, and a full load brings another
// object for the same film. The film has two versions, parts 5 and 6, has been played twice and
// stands at 120000 ms, which the model holds as 120 seconds.
class MetadataControllerTest : public ItemsTest {
protected:
    // Replaces item on each call, so a test that calls it again has to read the earlier item
    // first. A new fetch also gives an item untouched by the edits of the case before.
    std::shared_ptr<VNKMetadataController> controllerFor(const std::string& xml = kMovie) {
        auto list = fetch("/library/sections/1/all", xml);
        item = std::dynamic_pointer_cast<VNKMetadata>(list->allChildren().front());
        return VNKMetadataController::create(item);
    }
    VNKMetadataPtr load(const std::shared_ptr<VNKMetadataController>& controller, const std::string& answer = kMovie) {
        media.script("/library/metadata/123", ScriptedAnswer(200, answer));
        // Without this a controller that already holds a full item would answer from it and send
        // nothing, and the new script would not be used.
        controller->setNeedsUpdate();
        int calls = 0;
        VNKMetadataPtr loaded;
        controller->loadFullMetadataWithCompletionHandler(
            [&](const VNKNetworkTaskPtr&, const VNKMetadataPtr& m, const platform::ErrorPtr&) {
                loaded = m;
                ++calls;
            });
        EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
        return loaded;
    }
    VNKMetadataPtr item;
};

TEST_F(MetadataControllerTest, AFullLoadSendsTheIncludeFlagsMergesProgressAndLoadsRelatedHubsLater) {
    auto controller = controllerFor();
    controller->includeRelated = true;
    // The answer differs from the list in key, play count, offset and duration, so the checks
    // below show which values are carried over from the list's item.
    const char* answer = R"(<MediaContainer size="1" identifier="com.vornapp.plugins.library" librarySectionUUID="S">
<Video type="movie" key="/library/metadata/999" ratingKey="123" title="Film" viewCount="0" viewOffset="0" duration="1"/></MediaContainer>)";
    media.script("/hubs/metadata/123/related",
                 ScriptedAnswer(200, R"(<MediaContainer size="1"><Hub hubIdentifier="r" title="Related" size="1">
<Video type="movie" key="/library/metadata/5" ratingKey="5" title="Other"/></Hub></MediaContainer>)"));
    auto loaded = load(controller, answer);
    ASSERT_TRUE(loaded);
    // includeRelated is sent as 0 although the controller was told to include related content. The
    // hubs are fetched by a request of their own afterwards, so the film itself does not wait for
    // them.
    EXPECT_EQ(parametersOf(last("/library/metadata/123")),
              (std::vector<std::string>{"checkFiles=1", "includeChapters=1", "includeConcerts=1", "includeExtras=1", "includeGeolocation=0",
                                        "includeOnDeck=1", "includePopularLeaves=1", "includeRelated=0", "includeRelatedCount=15",
                                        "includeReviews=1"}));
    EXPECT_EQ(loaded->key, "/library/metadata/123") << "the requested key is kept";
    EXPECT_EQ(loaded->viewCount(), 2);
    EXPECT_EQ(loaded->viewOffset, 120);
    EXPECT_EQ(loaded->duration, 600);
    EXPECT_EQ(controller->originalMetadata(), item);
    // The related hubs arrive after the load's completion has run, so they are waited for
    // separately.
    ASSERT_TRUE(pumpUntil([&] { return loaded->relatedContentContainer() != nullptr; }));
    EXPECT_EQ(requestsFor("/hubs/metadata/123/related").size(), 1u);

    int calls = 0;
    // No task is returned and the completion runs before the call returns, which is why calls can
    // be checked without pumping.
    EXPECT_FALSE(controller->loadFullMetadataWithCompletionHandler([&](auto&&...) { ++calls; })) << "an unchanged item costs nothing";
    EXPECT_EQ(calls, 1);

    // A reload whose answer has no related hubs keeps those already shown.
    controller->includeRelated = false;
    ASSERT_TRUE(loaded->hasRelatedContent());
    auto related = loaded->relatedContentContainer();
    auto reloaded = load(controller, answer);
    ASSERT_TRUE(reloaded);
    // A reload brings a new object, so the hubs are there only if the controller hands them over;
    // the next check compares the container itself and not its contents.
    EXPECT_NE(reloaded, loaded);
    EXPECT_EQ(reloaded->relatedContentContainer(), related);

    // The synced item's record asks for a reload of this very item.
    const size_t loads = requestsFor("/library/metadata/123").size();
    VNKPostMetadataNeedsUpdate(controller->metadata());
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/library/metadata/123").size() == loads + 1; }));

    // A show's key ends in /children, yet its full load must go to the item's own path. It asks
    // for no file check, unlike the film. The answer is still the film, as only the request
    // matters here.
    auto show = controllerFor(
        R"(<MediaContainer size="1" identifier="com.vornapp.plugins.library"><Directory type="show" key="/library/metadata/123/children" ratingKey="123"/></MediaContainer>)");
    show->hubCount = 10;
    load(show);
    auto sent = parametersOf(last("/library/metadata/123"));
    EXPECT_NE(std::find(sent.begin(), sent.end(), "checkFiles=0"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "hubCount=10"), sent.end());
}

// Once a full load has asked the server to check the item's files, the item may be played only
// when a file was found both accessible and present; before that, playback may be tried.
TEST_F(MetadataControllerTest, FilesAreAvailableOnlyWhenFoundAccessibleAndPresent) {
    // The checked attributes are those of part 5. Part 6 has neither attribute in the answer, so
    // it never counts as found and can't make up for a failed check of part 5.
    struct Case {
        const char* attributes;
        bool available;
    };
    for (const auto& c : {Case{R"(accessible="1" exists="1")", true}, Case{R"(accessible="1" exists="0")", false},
                          Case{R"(accessible="0" exists="1")", false}}) {
        SCOPED_TRACE(c.attributes);
        auto controller = controllerFor();
        // Nothing has been checked yet, so playback is allowed; the same call below may answer
        // differently once the load is done.
        EXPECT_TRUE(controller->filesAvailableForPlayback());
        std::string answer = kMovie;
        const std::string checked = R"(accessible="1" exists="1")";
        answer.replace(answer.find(checked), checked.size(), c.attributes);
        ASSERT_TRUE(load(controller, answer));
        EXPECT_TRUE(controller->filesChecked());
        EXPECT_EQ(controller->filesAvailableForPlayback(), c.available);
    }
}

TEST_F(MetadataControllerTest, ALocalOffsetOutlivesAServerThatHasNotSeenItButNotAPlayFinishedSince) {
    // The list showed the film at 2:00 with two plays; the reload tells what the server has now.
    struct Case {
        // The play count decides. With an equal count, a missing offset keeps the local 120
        // seconds, and an offset that is present replaces it. With a higher count the server's
        // offset is taken even when it is missing, which gives 0. Server offsets are in
        // milliseconds, the expected ones in seconds: 300000 becomes 300.
        const char* server;
        int64_t viewCount;
        double viewOffset;
    } cases[] = {
        {R"(viewCount="2")", 2, 120},                      // progress not reported yet: kept
        {R"(viewCount="3")", 3, 0},                        // finished on another device since
        {R"(viewCount="3" viewOffset="300000")", 3, 300},  // rewatched there and stopped at 5:00
        {R"(viewCount="2" viewOffset="60000")", 2, 60},    // moved back to 1:00 elsewhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        auto controller = controllerFor();
        auto loaded =
            load(controller, std::string(R"(<MediaContainer size="1" identifier="com.vornapp.plugins.library" librarySectionUUID="S">
<Video type="movie" key="/library/metadata/123" ratingKey="123" title="Film" duration="600000" )") +
                                 c.server + "/></MediaContainer>");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->viewCount(), c.viewCount);
        EXPECT_EQ(loaded->viewOffset, c.viewOffset);
    }
}

TEST_F(MetadataControllerTest, ActionsChangeTheItemAtOnceAndUndoARefusal) {
    activateWith(R"(multiuser="1" allowMediaDeletion="1")");
    auto controller = controllerFor();
    ASSERT_TRUE(controller->canSetRating());
    // The German locale writes a decimal comma, so a rating formatted by the C library's rules
    // would go out as "7,500000". The locale belongs to the whole process and is set back before
    // the checks. On a system without this locale setlocale changes nothing, and the test then
    // covers only the plain format.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    media.script("/:/rate", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    EXPECT_FALSE(waitForAnswer([&](auto done) { controller->setUserRating(7.5f, done); }));
    std::setlocale(LC_NUMERIC, "C");
    auto rate = parametersOf(last("/:/rate"));
    EXPECT_NE(std::find(rate.begin(), rate.end(), "rating=7.500000"), rate.end());
    EXPECT_NE(std::find(rate.begin(), rate.end(), "key=123"), rate.end());
    EXPECT_NE(std::find(rate.begin(), rate.end(), "identifier=com.vornapp.plugins.library"), rate.end());

    media.script("/:/scrobble", ScriptedAnswer(500, ""));
    auto error = waitForAnswer([&](auto done) {
        // The checks after the call run before the answer is handled. Marking as watched adds one
        // play, 2 to 3, raises the viewed leaves to the leaf count of 10 and clears the offset;
        // the refusal has to undo them together.
        controller->setViewState(VNKViewState::Viewed, done);
        EXPECT_EQ(item->viewCount(), 3);
        EXPECT_EQ(item->viewedLeafCount(), 10);
        EXPECT_EQ(item->viewOffset, 0);
    });
    EXPECT_TRUE(error);
    EXPECT_EQ(item->viewCount(), 2);
    EXPECT_EQ(item->viewOffset, 120);

    media.script("/:/favorite", ScriptedAnswer(200, R"(<MediaContainer size="0" status="-1" message="No"/>)"));
    // This completion takes two arguments, so a small lambda passes only the error on. The refusal
    // comes as a 200 with status -1 and must be treated like an HTTP error.
    EXPECT_TRUE(waitForAnswer([&](auto done) { controller->setAsFavorite(true, [done](auto&&, auto&& e) { done(e); }); }));
    EXPECT_FALSE(item->isFavorite());

    // A failed delete tells the lists nothing; a successful one does.
    int deletions = 0;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKMetadataControllerDidDeleteMetadata, controller.get(), [&](const auto&) { ++deletions; });
    // The failing delete goes first and the accepted one second, with one observer for both, so a
    // count of one at the end belongs to the accepted delete.
    for (int status : {500, 200}) {
        media.script("/library/metadata/123", ScriptedAnswer(status, status == 200 ? "<MediaContainer size=\"0\"/>" : ""));
        auto failure = waitForAnswer([&](auto done) { controller->deleteWithCompletionHandler(done); });
        EXPECT_EQ(failure != nullptr, status != 200);
        EXPECT_EQ(last("/library/metadata/123").method, "DELETE");
    }
    EXPECT_EQ(deletions, 1);
}

// The server takes each mark as it arrives but answers after the client has given up. A mark that
// sets a value may go again; a play mark adds a play to the server's count and history each time
// it arrives, so it goes once and the user hears of the time-out.
TEST_F(MetadataControllerTest, AWatchedMarkThatTimesOutIsNotSentAgain) {
    activateWith(R"(multiuser="1")");
    auto controller = controllerFor();
    auto connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
    ASSERT_TRUE(connection);
    // The limit of 0.3 is far below the answers' delay of 5.0, so each attempt ends by timing out
    // although the server has recorded the request.
    connection->sessionManager()->requestSerializer()->setTimeoutInterval(0.3);
    struct Case {
        const char* name;
        const char* path;
        std::function<void(std::function<void(const platform::ErrorPtr&)>)> mark;
        // Requests the server sees for a single call. The value 4 is the first attempt and three
        // repeats; 1 means that the time-out is reported without a repeat.
        size_t sent;
    };
    const Case cases[] = {
        {"rating", "/:/rate", [&](auto done) { controller->setUserRating(4, done); }, 4},
        {"watched", "/:/scrobble", [&](auto done) { controller->setViewState(VNKViewState::Viewed, done); }, 1},
        {"unwatched", "/:/unscrobble", [&](auto done) { controller->setViewState(VNKViewState::Unviewed, done); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.script(c.path, ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, 5.0));
        auto error = waitForAnswer(c.mark);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), platform::net::URLErrorTimedOut);
        EXPECT_EQ(requestsFor(c.path).size(), c.sent);
    }
}

// A season or show marked while the lists still show its seasons and episodes: those change with
// it at once, and a refused mark puts every one of them back as it was, not only the item marked.
TEST_F(MetadataControllerTest, ARefusedMarkOfASeasonOrShowPutsBackItsSeasonsAndEpisodes) {
    // The listing is a small tree linked by parentKey: show 49 has seasons 50 and 53, and season
    // 50 has episodes 51 and 52. Half of season 50 is watched, so a mark in either direction
    // changes something, and an undo that simply reversed the mark would not bring back the mixed
    // state.
    activateWith(R"(multiuser="1")");
    const char* listing = R"(<MediaContainer size="5" identifier="com.vornapp.plugins.library" librarySectionUUID="S">
<Directory type="show" key="/library/metadata/49/children" ratingKey="49" title="Show" leafCount="4" viewedLeafCount="1"/>
<Directory type="season" key="/library/metadata/50/children" ratingKey="50" parentKey="/library/metadata/49" title="One" leafCount="2" viewedLeafCount="1"/>
<Directory type="season" key="/library/metadata/53/children" ratingKey="53" parentKey="/library/metadata/49" title="Two" leafCount="2" viewedLeafCount="0"/>
<Video type="episode" key="/library/metadata/51" ratingKey="51" parentKey="/library/metadata/50" title="A" viewCount="1"/>
<Video type="episode" key="/library/metadata/52" ratingKey="52" parentKey="/library/metadata/50" title="B" viewCount="0"/>
</MediaContainer>)";
    media.script("/:/scrobble", ScriptedAnswer(500, ""));
    media.script("/:/unscrobble", ScriptedAnswer(500, ""));
    const struct Case {
        const char* name;
        // Index into the listing: 0 is the show and 1 is season 50.
        size_t marked;
        VNKViewState state;
    } cases[] = {
        {"half-watched season marked watched", 1, VNKViewState::Viewed},
        {"half-watched season marked unwatched", 1, VNKViewState::Unviewed},
        {"partly watched show marked watched", 0, VNKViewState::Viewed},
        {"partly watched show marked unwatched", 0, VNKViewState::Unviewed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = fetch("/library/sections/2/all", listing);
        ASSERT_TRUE(list);
        std::vector<VNKMetadataPtr> shown;
        for (auto& child : list->allChildren()) shown.push_back(std::dynamic_pointer_cast<VNKMetadata>(child));
        ASSERT_EQ(shown.size(), 5u);
        // Reads play count and viewed leaves of all five items at the moment it is called, so the
        // same lambda serves before the mark, while it is pending and after the refusal.
        auto counts = [&] {
            std::vector<std::pair<int64_t, int64_t>> out;
            for (auto& item : shown) out.emplace_back(item->viewCount(), item->viewedLeafCount());
            return out;
        };
        const auto before = counts();
        auto controller = VNKMetadataController::create(shown[c.marked]);
        EXPECT_TRUE(waitForAnswer([&](auto done) {
            controller->setViewState(c.state, done);
            EXPECT_NE(counts(), before) << "the lists show the mark at once";
        }));
        EXPECT_EQ(counts(), before);
    }
}

// With the network gone an edit fails only when its request times out or its connection drops,
// and the user may have changed the item again meanwhile: once every answer is in, the item shows
// what the server last took, or what it showed before when the server took nothing.
TEST_F(MetadataControllerTest, EditsThatFailLateLeaveWhatTheServerTook) {
    activateWith(R"(multiuser="1")");
    auto controller = controllerFor();
    ASSERT_TRUE(controller->canSetRating());
    // A rating of 4 is taken at once; any other loses its connection after a delay that grows
    // with the rating.
    media.scriptResponder("/:/rate", [](const RecordedRequest& request) {
        // Ratings are sent with decimals, so the search includes the point: "rating=4." matches
        // 4.000000.
        if (request.query.find("rating=4.") != std::string::npos) return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>");
        const double delay = request.query.find("rating=8.") != std::string::npos ? 0.2 : 0.5;
        return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, delay, 0);
    });
    // With 8 then 9, the second edit was made while the item showed 8. When 8 is lost and then 9,
    // the undo must end at 0 and not at the unconfirmed 8. With 9 then 4, the loss of 9 arrives
    // after 4 was taken and must not bring back the 0 that stood there before.
    const struct Case {
        const char* name;
        std::vector<float> ratings;  // given one after the other, without waiting
        double shown;
    } cases[] = {
        {"both lost", {8, 9}, 0},
        {"the first taken, the second lost", {4, 9}, 4},
        {"the first lost late, the second taken", {9, 4}, 4},
    };
    for (const Case& c : cases) {
        // Sets the starting value on the item directly, without a request, so each case begins
        // from 0 whatever the last one left.
        item->setUserRating(0);
        std::atomic<int> answered{0};
        for (float rating : c.ratings) controller->setUserRating(rating, [&](const platform::ErrorPtr&) { ++answered; });
        ASSERT_TRUE(pumpUntil([&] { return answered.load() == int(c.ratings.size()); })) << c.name;
        EXPECT_EQ(item->userRating(), c.shown) << c.name;
    }
    // Watched, then unwatched, both lost: as it was.
    media.script("/:/scrobble", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, 0.2, 0));
    media.script("/:/unscrobble", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, 0.5, 0));
    std::atomic<int> answered{0};
    // The first mark shows three plays and no offset, and the second is made on top of that. Both
    // are lost, at 0.2 and 0.5, so the second undo must go back past the first mark to two plays
    // at 120 seconds.
    controller->setViewState(VNKViewState::Viewed, [&](const platform::ErrorPtr&) { ++answered; });
    controller->setViewState(VNKViewState::Unviewed, [&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return answered.load() == 2; }));
    EXPECT_EQ(item->viewCount(), 2);
    EXPECT_EQ(item->viewOffset, 120);
}

TEST_F(MetadataControllerTest, ADeleteWhoseScreenClosedBeforeTheAnswerStillTellsTheLists) {
    activateWith(R"(multiuser="1" allowMediaDeletion="1")");
    auto controller = controllerFor();
    ASSERT_TRUE(controller->canDelete());
    media.script("/library/metadata/123", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    std::vector<VNKMetadataPtr> deleted;
    // Observes with no particular sender, because the controller is released before the answer
    // arrives. The lists learn which item is gone from the user info, not from the sender.
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKMetadataControllerDidDeleteMetadata, nullptr, [&](const platform::foundation::Notification& notification) {
            deleted.push_back(
                notification.userInfo.objectForKey(VNKMetadataControllerDidDeleteMetadataNotificationMetadataKey).objectAs<VNKMetadata>());
        });
    int calls = 0;
    controller->deleteWithCompletionHandler([&](const platform::ErrorPtr&) { ++calls; });
    // Drops the test's only reference to the controller while the delete is still unanswered. The
    // completion and the notification must both happen without anyone outside holding it.
    controller.reset();
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(deleted, std::vector<VNKMetadataPtr>{item}) << "the item is gone on the server; the lists still showing it hear so";
}

TEST_F(MetadataControllerTest, AnOlderLoadAnsweredAfterANewerOneLeavesTheNewerItem) {
    // A screen's load and the sync engine's reload of the same item, answered in reverse order.
    auto answer = [](const std::string& title) {
        auto entry = VNKMetadata::create();
        entry->key = "/library/metadata/123";
        entry->ratingKey = "123";
        entry->setTitle(title);
        auto container = vn::make<VNKContainer>();
        container->setChildren(std::vector<VNKModelPtr>{entry});
        return container;
    };
    for (const bool olderFails : {false, true}) {
        SCOPED_TRACE(olderFails ? "the older load fails" : "the older load brings older data");
        auto fake = FakeContentSource::serverLibrary();
        auto first = VNKMetadata::create();
        first->key = "/library/metadata/123";
        first->ratingKey = "123";
        first->setContentSource(fake);
        auto controller = VNKMetadataController::create(first);
        std::vector<VNKMetadataPtr> older, newer;
        controller->loadMetadataFull(
            false, [&](const VNKNetworkTaskPtr&, const VNKMetadataPtr& m, const platform::ErrorPtr&) { older.push_back(m); });
        controller->loadMetadataFull(
            false, [&](const VNKNetworkTaskPtr&, const VNKMetadataPtr& m, const platform::ErrorPtr&) { newer.push_back(m); });
        // Both loads have been handed to the fake and neither is answered, so index 0 is the older
        // one and index 1 the newer, and the test chooses the order of the answers.
        ASSERT_EQ(fake->requests.size(), 2u);
        // The exchange empties the stored completion before calling it, so the fake no longer
        // holds the callback and it can't be run twice.
        std::exchange(fake->requests[1].completion, nullptr)(nullptr, answer("New"), nullptr);
        ASSERT_EQ(newer.size(), 1u);
        if (olderFails)
            std::exchange(fake->requests[0].completion, nullptr)(nullptr, nullptr, platform::Error::make("NSURLErrorDomain", -1001));
        else
            std::exchange(fake->requests[0].completion, nullptr)(nullptr, answer("Old"), nullptr);
        // An outdated load still has to call its completion, or a caller waiting on it would never
        // finish; only its effect on the controller is dropped.
        EXPECT_EQ(older.size(), 1u) << "every load completes";
        ASSERT_TRUE(controller->metadata()) << "the item the newer load brought is kept";
        // Compares the objects themselves: the controller must hold the very item the newer load
        // handed out. The late failure must not clear it or mark it as needing an update either.
        EXPECT_TRUE(controller->metadata() == newer.front());
        EXPECT_EQ(controller->metadata()->title(), "New");
        EXPECT_TRUE(controller->container());
        EXPECT_FALSE(controller->needsUpdate());
    }

    // When the newer load failed, the controller holds nothing: the older answer is still the item.
    auto fake = FakeContentSource::serverLibrary();
    auto first = VNKMetadata::create();
    first->key = "/library/metadata/123";
    first->setContentSource(fake);
    auto controller = VNKMetadataController::create(first);
    VNKMetadataPtr older;
    controller->loadMetadataFull(false, [&](const VNKNetworkTaskPtr&, const VNKMetadataPtr& m, const platform::ErrorPtr&) { older = m; });
    // This load has no completion, so its failure below must be handled without one. An older
    // answer is therefore not dropped just for being older, but only when a newer load has brought
    // an item.
    controller->loadMetadataFull(false, nullptr);
    std::exchange(fake->requests[1].completion, nullptr)(nullptr, nullptr, platform::Error::make("NSURLErrorDomain", -1001));
    std::exchange(fake->requests[0].completion, nullptr)(nullptr, answer("Old"), nullptr);
    ASSERT_TRUE(older);
    EXPECT_TRUE(controller->metadata() == older);
}

TEST_F(MetadataControllerTest, PermissionsFollowTheServerAndRefusalsSendNothing) {
    struct Case {
        std::string name, root;
        VNKDeviceType type;
        bool allowed;
        std::string identifier;
    } cases[] = {
        {"shared server, one user", "", VNKDeviceType::Standard, false, "server-2"},
        {"shared server, many users", R"(multiuser="1")", VNKDeviceType::Standard, true, "server-3"},
        {"embedded server", "", VNKDeviceType::Embedded, true, "server-4"},
    };
    for (const auto& c : cases) {
        // Each case gets its own server and identifier. server and source are replaced in the
        // fixture because activateWith and controllerFor use them, so the item's permissions come
        // from the new server.
        server = serverFor(media, c.type, c.identifier);
        ASSERT_TRUE(server) << c.name;
        source = server->defaultContentSource();
        // Another account owns the server.
        server->info()->setObjectForKeyedSubscript(platform::foundation::Value(int64_t(99)), "ownerID");
        activateWith(c.root, c.identifier);
        auto controller = controllerFor();
        EXPECT_EQ(controller->canSetRating(), c.allowed) << c.name;
        EXPECT_EQ(controller->canSetViewState(), c.allowed) << c.name;
        // Only the shared server with a single user goes on to the refusal checks; for the other
        // two the permission itself is the result.
        if (c.allowed) continue;
        // Counts requests on all paths, so an unchanged number shows that the refusal was decided
        // locally and nothing at all was sent.
        const size_t before = media.requestCount();
        auto error = waitForAnswer([&](auto done) { controller->setUserRating(5, done); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), "VNKMetadataControllerErrorDomain");
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->localizedDescription(), "The rating for this item can't be changed");
        EXPECT_EQ(media.requestCount(), before);
    }
}

TEST_F(MetadataControllerTest, AStreamChangeIsSentForEveryVersionAndAFailedPutRestoresTheSelection) {
    auto controller = controllerFor();
    // Part 5 has audio streams 7 and 8, with 7 selected, and subtitle stream 9. Index 1 among the
    // audio streams is therefore 8, the one not yet chosen.
    auto stream8 = item->medias().front()->parts().front()->streamsWithType(VNKStreamType::Audio).at(1);
    media.script("/library/parts/5", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    // Stream 8 exists only in the first version: that version succeeds, so the whole call does.
    EXPECT_FALSE(waitForAnswer([&](auto done) { controller->selectStream(stream8, VNKStreamType::Audio, done); }));
    EXPECT_EQ(parametersOf(last("/library/parts/5")), (std::vector<std::string>{"allParts=1", "audioStreamID=8"}));
    EXPECT_TRUE(requestsFor("/library/parts/6").empty());
    auto part = item->medias().front()->parts().front();
    EXPECT_TRUE(part->streamsWithType(VNKStreamType::Audio).at(1)->selected);

    media.script("/library/parts/5", ScriptedAnswer(500, ""));
    media.script("/library/parts/6", ScriptedAnswer(500, ""));
    // An ID of 0 means no subtitle and is sent as an empty value, not as 0. Both parts are set to
    // fail, so unlike above no version can make the call succeed, and stream 9 has to be selected
    // again.
    auto error = waitForAnswer([&](auto done) { controller->selectStreamWithId(0, VNKStreamType::Subtitle, done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(parametersOf(last("/library/parts/5")), (std::vector<std::string>{"allParts=1", "subtitleStreamID="}));
    EXPECT_TRUE(part->streamsWithType(VNKStreamType::Subtitle).at(0)->selected) << "the refused change is undone";

    // Stream 8, then 7 again, both losing their connections late: stream 7 stays chosen.
    media.scriptResponder("/library/parts/5", [](const RecordedRequest& request) {
        // The change to 8 fails first, at 0.2, and the change back to 7 at 0.5.
        const double delay = request.query.find("audioStreamID=8") != std::string::npos ? 0.2 : 0.5;
        return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, delay, 0);
    });
    // The first step of this test left stream 8 selected, so the starting state is set back by
    // hand on the model.
    part->streamsWithType(VNKStreamType::Audio).at(0)->selected = true;
    part->streamsWithType(VNKStreamType::Audio).at(1)->selected = false;
    std::atomic<int> answered{0};
    controller->selectStream(stream8, VNKStreamType::Audio, [&](const platform::ErrorPtr&) { ++answered; });
    // This change is made while 8 is shown but unconfirmed. Its own undo must not bring 8 back,
    // since the server took neither change and stream 7 was the last settled choice.
    controller->selectStreamWithId(7, VNKStreamType::Audio, [&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return answered.load() == 2; }));
    EXPECT_TRUE(part->streamsWithType(VNKStreamType::Audio).at(0)->selected);
    EXPECT_FALSE(part->streamsWithType(VNKStreamType::Audio).at(1)->selected);
}

}  // namespace
}  // namespace vorn::test
