/*
 * Exercises the code that turns a media server's hub XML into widget directories, from single
 * elements up to a whole fetch. Titles, numbers, links and images are checked on XML literals,
 * then hub order and limits through appendDirectoriesFromHubsDocument. The fetch test stores the
 * server's name, token and URL in the shared keychain, where the fetch finds them, and scripts a
 * FakeMediaServer to answer. Every test runs on the SharedContainerTest fixture, which supplies a
 * fresh keychain and the "vornext" scheme seen in the links.
 */
#include "app/widgetdata/VNExtensionDataSource.h"
#include "platform/foundation/KeyedArchiver.h"
#include "tests/app/widgetdata/WidgetDataTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <thread>

using platform::foundation::XMLDocument;
using platform::foundation::XMLElement;

namespace {

// The document is a temporary that ends with this return, so the tests rely on the element staying
// usable without it.
XMLElement elementOf(const std::string& xml) { return XMLDocument::documentWithXMLString(xml).rootElement(); }

// A directory without an identifier shows as "?" instead of being dropped, so a failed comparison
// still lists each position.
std::vector<std::string> identifiersOf(const std::vector<VNExtensionDataDirectoryPtr>& directories) {
    std::vector<std::string> ids;
    for (const auto& d : directories) ids.push_back(d->identifier.value_or("?"));
    return ids;
}

// Items are numbered from 100: two items under the title "Continue" get the keys
// /library/metadata/100 and /library/metadata/101 and the titles "Continue 0" and "Continue 1".
// Every hub repeats the same keys, so hubs are told apart by title. Nothing is escaped, so the
// arguments must not hold quotes, ampersands or angle brackets.
std::string hubXML(const std::string& identifier, const std::string& title, int items = 1) {
    std::string xml = "<Hub hubIdentifier=\"" + identifier + "\" title=\"" + title + "\">";
    for (int i = 0; i < items; ++i) {
        xml += "<Video type=\"movie\" key=\"/library/metadata/" + std::to_string(100 + i) + "\" title=\"" + title + " " +
               std::to_string(i) + "\" thumb=\"/t\" art=\"/a\"/>";
    }
    return xml + "</Hub>";
}

// XML allows a single root, so the hubs are wrapped in one before parsing. The server values are
// fixed, and "Server" is the name that later ends a directory's title.
std::vector<VNExtensionDataDirectoryPtr> directoriesOf(const std::string& hubs, size_t maxCount, std::optional<std::string> preferred) {
    std::vector<VNExtensionDataDirectoryPtr> result;
    auto document = XMLDocument::documentWithXMLString("<MediaContainer>" + hubs + "</MediaContainer>");
    VNExtensionDataSource::appendDirectoriesFromHubsDocument(result, document, maxCount, preferred, "http://127.0.0.1:1", "tok", "Server");
    return result;
}

// Runs the synchronous fetch off the main thread, as the widget does.
std::vector<VNExtensionDataDirectoryPtr> fetch(size_t maxCount, bool prefer) {
    std::vector<VNExtensionDataDirectoryPtr> result;
    // The worker writes result by reference; joining before the return makes that write visible
    // here and keeps the variable alive for as long as the thread uses it.
    std::thread worker([&] { result = VNExtensionDataSource::topShelfItemsMaxCountPerHubPreferLastMediaType(maxCount, prefer); });
    worker.join();
    return result;
}

class ExtensionDataSource : public SharedContainerTest {};

}  // namespace

TEST_F(ExtensionDataSource, ItemTitlesFollowTheirType) {
    // An episode with both parentIndex and index leads with them even when it has a date; with
    // neither, the date leads; with an index alone and no date, there is no prefix. A missing show
    // title takes its separator with it. A season is named from its index, so its own title does
    // not appear.
    struct Case {
        const char* element;
        const char* title;
    } cases[] = {
        {R"(<Video type="episode" parentIndex="2" index="5" title="Pilot" grandparentTitle="Show" originallyAvailableAt="2016-03-01"/>)",
         "S2 • E5 - Pilot - Show"},
        {R"(<Video type="episode" title="Pilot" grandparentTitle="Show" originallyAvailableAt="2016-03-01"/>)",
         "Mar 1, 2016 - Pilot - Show"},
        // The calendar year, not the week-based one (that would read 2020).
        {R"(<Video type="episode" title="Pilot" originallyAvailableAt="2019-12-30"/>)", "Dec 30, 2019 - Pilot"},
        {R"(<Video type="episode" index="5" title="Pilot" grandparentTitle="Show"/>)", "Pilot - Show"},
        {R"(<Directory type="season" index="3" title="ignored"/>)", "Season 3"},
        {R"(<Directory type="album" parentTitle="Band" title="Record"/>)", "Band - Record"},
        {R"(<Video type="movie" title="Heat"/>)", "Heat"},
    };
    for (const auto& c : cases) {
        auto element = elementOf(c.element);
        // The type attribute is dereferenced without a check, so each case above has to carry one.
        EXPECT_EQ(VNExtensionDataSource::titleForTypeElement(*element.attributeForName("type"), element), c.title) << c.element;
    }
}

TEST_F(ExtensionDataSource, ItemsTakeWholeSecondsLinksAndImagesFromTheirElement) {
    auto album = VNExtensionDataSource::buildContentItemWithElement(
        elementOf(R"(<Directory type="album" key="/library/metadata/7/children" duration="5999" viewCount="1" thumb="/th"/>)"),
        "http://127.0.0.1:9", "tok", false);
    ASSERT_TRUE(album);
    EXPECT_EQ(album->identifier, "/library/metadata/7");
    EXPECT_EQ(album->playURL, "vornext://play/library/metadata/7#album");
    EXPECT_EQ(album->displayURL, "vornext://preplay/library/metadata/7#album");
    // Milliseconds are cut to whole seconds, not rounded: 5999 gives 5. Without a viewOffset the
    // position is 0 and not unset, and viewCount="1" is what sets the played flag.
    EXPECT_EQ(album->duration, 5);
    EXPECT_EQ(album->currentPosition, 0);
    EXPECT_EQ(album->hasPlayedToEnd, 1);
    EXPECT_EQ(album->imageURLString, "/th");
    EXPECT_EQ(album->serverToken, "tok");

    auto episode = VNExtensionDataSource::buildContentItemWithElement(
        elementOf(R"(<Video type="episode" key="/library/metadata/8/children" viewOffset="61500" art="/art" grandparentThumb="/gp"/>)"),
        "u", "t", false);
    EXPECT_EQ(episode->identifier, "/library/metadata/8/children");  // a playable item keeps its key as sent
    // 61500 milliseconds give 61 seconds, and with no viewCount the played flag is a plain 0.
    EXPECT_EQ(episode->currentPosition, 61);
    EXPECT_EQ(episode->hasPlayedToEnd, 0);
    EXPECT_EQ(episode->imageURLString, "/gp");
    // The last argument decides the image when both are present: true, for continue watching,
    // picks art, while false picked grandparentThumb above.
    auto continued = VNExtensionDataSource::buildContentItemWithElement(
        elementOf(R"(<Video type="episode" key="/k" art="/art" grandparentThumb="/gp"/>)"), "u", "t", true);
    EXPECT_EQ(continued->imageURLString, "/art");
    // An element without a type makes no item, so callers have to expect an empty pointer.
    EXPECT_FALSE(VNExtensionDataSource::buildContentItemWithElement(elementOf(R"(<Video key="/k"/>)"), "u", "t", false));

    // Leading spaces and a sign are accepted and reading stops at the first character that is no
    // digit, so "  -12abc" gives -12. Text that does not start with a number, or no text at all,
    // gives 0. Values beyond 32 bits are held at the nearest limit instead of wrapping:
    // 99999999999 gives 2147483647.
    struct Number {
        std::optional<std::string> text;
        int32_t value;
    } numbers[] = {{std::nullopt, 0}, {"  -12abc", -12}, {"+7", 7}, {"x1", 0}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
    for (const auto& n : numbers) EXPECT_EQ(VNExtensionDataSource::integerValue(n.text), n.value) << n.text.value_or("(none)");
}

// A container's key names its children, and the app opens the first item of the path a link
// names: a season tapped in the widget would open its first episode, a show its first season.
TEST_F(ExtensionDataSource, ContainersLinkToThemselvesNotToTheirFirstChild) {
    struct Case {
        const char* element;
        const char* identifier;
        const char* type;
    } cases[] = {
        {R"(<Directory type="album" key="/library/metadata/7/children"/>)", "/library/metadata/7", "album"},
        {R"(<Directory type="artist" key="/library/metadata/6/children"/>)", "/library/metadata/6", "artist"},
        {R"(<Directory type="season" index="2" key="/library/metadata/8/children"/>)", "/library/metadata/8", "season"},
        {R"(<Directory type="show" key="/library/metadata/9/children"/>)", "/library/metadata/9", "show"},
        {R"(<Video type="episode" key="/library/metadata/10"/>)", "/library/metadata/10", "episode"},
    };
    for (const auto& c : cases) {
        auto item = VNExtensionDataSource::buildContentItemWithElement(elementOf(c.element), "http://127.0.0.1:9", "tok", false);
        ASSERT_TRUE(item) << c.element;
        EXPECT_EQ(item->identifier, c.identifier) << c.element;
        EXPECT_EQ(item->displayURL, std::string("vornext://preplay") + c.identifier + "#" + c.type) << c.element;
        EXPECT_EQ(item->playURL, std::string("vornext://play") + c.identifier + "#" + c.type) << c.element;
    }
}

TEST_F(ExtensionDataSource, HubsKeepTheAnswersOrderBehindContinueWatchingAndThePreferredHub) {
    // Continue is sent second, so its move to the front is visible. The identifier "home.other" is
    // not one that gets a directory, so "Skipped" is missing from each expected order.
    const std::string hubs = hubXML("home.movies.recent", "Movies") + hubXML("home.continue", "Continue") +
                             hubXML("home.music.recent", "Music") + hubXML("home.television.recent", "TV") +
                             hubXML("home.other", "Skipped");
    struct Case {
        std::optional<std::string> preferred;
        std::vector<std::string> order;
    } cases[] = {
        {std::nullopt, {"Continue", "Movies", "Music", "TV"}},
        // No on-deck hub: the recent television hub moves ahead of every other recent hub.
        {"television", {"Continue", "TV", "Movies", "Music"}},
        // A continue-watching hub cancels the music preference.
        {"music", {"Continue", "Movies", "Music", "TV"}},
        {"movie", {"Continue", "Movies", "Music", "TV"}},
    };
    // The names compared are hub titles, which the directories carry as their identifiers in place
    // of the hubIdentifier.
    for (const auto& c : cases) EXPECT_EQ(identifiersOf(directoriesOf(hubs, 6, c.preferred)), c.order) << c.preferred.value_or("none");

    const std::string withOnDeck = hubXML("home.television.recent", "TV") + hubXML("home.ondeck", "On Deck");
    // An on-deck hub goes to the front although it was sent last, and the television preference
    // does not lift TV above it.
    EXPECT_EQ(identifiersOf(directoriesOf(withOnDeck, 6, "television")), (std::vector<std::string>{"On Deck", "TV"}));
    EXPECT_EQ(identifiersOf(directoriesOf(hubXML("home.music.recent", "Music") + hubXML("home.movies.recent", "Movies"), 6, "music")),
              (std::vector<std::string>{"Music", "Movies"}));

    // The count limits items within a hub: 0 gives no directories at all, even with a preferred
    // hub, and 2 keeps two of the five items below.
    EXPECT_TRUE(directoriesOf(hubs, 0, "television").empty());
    auto limited = directoriesOf(hubXML("home.continue", "Continue", 5), 2, std::nullopt);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0]->items.size(), 2u);
    EXPECT_EQ(limited[0]->title, "Continue on Server");
    EXPECT_TRUE(limited[0]->items[0]->continueWatching);
}

TEST_F(ExtensionDataSource, OnlyElementsTakeAPlaceInAHub) {
    // Items one a line, as a server writes them, with a comment and a processing instruction among them.
    std::string hub = "<Hub hubIdentifier=\"home.continue\" title=\"Continue\">\n";
    // Eight elements stand against a limit of six. If line breaks, the comment or the processing
    // instruction used up places, fewer than six items would come back; as it is, the sixth item
    // is the one with key 5.
    for (int i = 0; i < 8; ++i) {
        hub += "  <Video type=\"movie\" key=\"/library/metadata/" + std::to_string(i) + "\"/>\n";
        if (i == 1) hub += "  <!-- more -->\n  <?note x?>\n";
    }
    hub += "</Hub>\n";
    // The line breaks around the hub check the same skipping one level up, among the container's
    // children.
    auto directories = directoriesOf("\n" + hub, 6, std::nullopt);
    ASSERT_EQ(directories.size(), 1u);
    ASSERT_EQ(directories[0]->items.size(), 6u);
    EXPECT_EQ(directories[0]->items[5]->identifier, "/library/metadata/5");

    // An element that makes no item still takes its place.
    auto untyped = directoriesOf(R"(<Hub hubIdentifier="home.continue" title="C"> <Video key="/a"/> <Video type="movie" key="/b"/> </Hub>)",
                                 1, std::nullopt);
    // The limit of 1 is spent on the untyped /a, so /b is not reached, and a hub left without
    // items gives no directory.
    EXPECT_TRUE(untyped.empty());
}

TEST_F(ExtensionDataSource, FetchAsksTheSharedServerWithTheTokenAsAHeader) {
    vorn::test::FakeMediaServer server;
    server.script("/hubs", vorn::test::ScriptedAnswer(200, "<MediaContainer>" + hubXML("home.continue", "Continue") +
                                                               hubXML("home.movies.recent", "Movies") + "</MediaContainer>"));
    auto k = keychain();
    // The fetch takes no server as an argument, so these entries have to be in the keychain before
    // it runs.
    k.setStringForKey("Den", "serverName");
    // URL encoding would alter the slash and the plus. The header must carry the token unchanged,
    // and the exact match on the query below shows it is not sent there.
    k.setStringForKey("secret/tok+en", "serverToken");
    k.setStringForKey(server.baseURL(), "serverURL");
    auto info = std::make_shared<VNExtensionNowPlayingInfo>("Song", "Band", "/img");
    // The record is stored as archive bytes. The fetch makes a one-off directory of it, placed
    // ahead of the server's hubs.
    k.setDataForKey(*platform::foundation::KeyedArchiver::archivedDataWithRootObject(platform::foundation::Value(info)),
                    "VNExtensionKeychainNowPlayingInfoKey");

    auto directories = fetch(6, true);
    ASSERT_EQ(identifiersOf(directories), (std::vector<std::string>{"Now Playing", "Continue", "Movies"}));
    EXPECT_EQ(directories[0]->items[0]->title, "Song");
    EXPECT_EQ(directories[0]->items[0]->playURL, "vornext://fullScreenPlayer");
    EXPECT_EQ(directories[1]->items[0]->serverURI, server.baseURL());
    // This has to stop the test on failure, because the next line indexes the list.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.path, "/hubs");
    EXPECT_EQ(request.query, "excludeFields=summary&excludePhotos=1");
    EXPECT_EQ(request.header("X-Vorn-Token"), "secret/tok+en");

    // A failed answer leaves the now-playing directory alone.
    server.script("/hubs", vorn::test::ScriptedAnswer(500, "<MediaContainer/>"));
    EXPECT_EQ(identifiersOf(fetch(6, true)), (std::vector<std::string>{"Now Playing"}));
    // A success status does not help when the body cannot be parsed; the result is the same as for
    // the 500.
    server.script("/hubs", vorn::test::ScriptedAnswer(200, "not xml"));
    EXPECT_EQ(identifiersOf(fetch(6, true)), (std::vector<std::string>{"Now Playing"}));

    // Without the URL nothing is asked at all.
    k.removeItemForKey("serverURL");
    // The requests of the earlier fetches are still recorded and would spoil the count. The
    // now-playing record is still stored as well, yet without the URL its directory is gone too.
    server.clearRequests();
    EXPECT_TRUE(fetch(6, true).empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ExtensionDataSource, FlagsCountOnlyAnUpperCaseYes) {
    auto k = keychain();
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, bool>>{{"YES", true}, {"yes", false}, {"NO", false}, {"", false}}) {
        k.setStringForKey(text, "serverRequiresPin");
        EXPECT_EQ(VNExtensionSharedKeychain::flagForKey(k, "serverRequiresPin"), expected) << text;
    }
    // The loop's last pass left an empty string stored, so the entry is removed to test a missing
    // one, which reads as false too.
    k.removeItemForKey("serverRequiresPin");
    EXPECT_FALSE(VNExtensionSharedKeychain::flagForKey(k, "serverRequiresPin"));
    // Both names build on the fixture's bundle settings: the scheme "vornext" follows
    // "extension-", and the prefix "TEAM." already brings the dot that joins it to the group.
    EXPECT_EQ(VNExtensionSharedKeychain::keychainName(), "extension-vornext");
    EXPECT_EQ(VNExtensionSharedKeychain::keychainAccessGroup(), "TEAM.com.vornapp.vorn.ext");
}
