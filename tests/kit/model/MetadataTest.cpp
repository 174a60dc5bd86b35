/*
 * Checks how a metadata item answers from its own attributes, its element, its key and the
 * container it was read from. Most tests parse a fixture or inline XML, pick items by key or
 * position and compare getters with literal values. Inherited values are looked up through the
 * container, so a test has to keep it alive while reading them; some release it on purpose to see
 * what the item retains. Further tests cover nested containers, equality and copies, malformed
 * input, offsets across parts, and type texts read and written back.
 */
#include "tests/kit/model/MetadataTestSupport.h"

#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKPlaybackServices.h"
#include "kit/model/VNKStream.h"
#include "kit/model/VNKTag.h"
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

using platform::foundation::Value;
using namespace metadata_test;

namespace {

// Children of other kinds are filtered out, so a position in the result counts items and not child
// elements.
std::vector<VNKMetadataPtr> metadataItemsOf(const VNKContainerPtr& container) { return container->childrenOfKind<VNKMetadata>(); }

// Returns the first item whose key matches exactly, query included, or null if there is none.
// Callers that use the result directly rely on the fixture holding that key.
VNKMetadataPtr metadataItemWithKey(const std::vector<VNKMetadataPtr>& items, const std::string& key) {
    for (auto& item : items) {
        if (item->key == key) return item;
    }
    return nullptr;
}

}  // namespace

TEST(Metadata, TypeAndTitleRulesFollowElementAttributesAndKey) {
    auto container = containerFromText(fixtureText("library_items.xml"));
    ASSERT_TRUE(container);
    auto items = metadataItemsOf(container);
    // The key can decide the type: a folder path below /library/sections gives Folder, while the
    // same path below /other stays Unknown. A photo whose key ends in /children counts as an album
    // and a directory. Being below /library/tags does not force Tag, as the typed person shows,
    // and an Unknown type can still have a title.
    struct Case {
        std::string key;
        VNKMetadataType type;
        std::optional<std::string> title;
        bool directory;
    } cases[] = {
        {"/library/metadata/1", VNKMetadataType::Podcast, "A podcast", true},
        {"/library/people/2", VNKMetadataType::Person, "Pat Person", true},
        {"/library/tags/3", VNKMetadataType::Tag, "Some Tag", true},
        {"/library/tags/4", VNKMetadataType::Person, "Typed Person", true},
        {"/library/sections/5/folder?parent=9", VNKMetadataType::Folder, "A folder", true},
        {"/other/sections/5/folder?parent=9", VNKMetadataType::Unknown, "Not a folder", true},
        {"/library/metadata/7/children", VNKMetadataType::PhotoAlbum, "An album", true},
        {"/library/metadata/8", VNKMetadataType::Photo, "A photo", false},
        {"/library/genres/9", VNKMetadataType::Unknown, "Jazz", true},
        {"/library/metadata/10", VNKMetadataType::Episode, "Ep", false},
    };
    for (const auto& c : cases) {
        auto item = metadataItemWithKey(items, c.key);
        // The lookup may return null, and the lines below dereference the item, so a missing key
        // has to end the test here.
        ASSERT_TRUE(item) << c.key;
        EXPECT_EQ(item->type(), c.type) << c.key;
        EXPECT_EQ(item->title(), c.title) << c.key;
        EXPECT_EQ(item->isDirectory(), c.directory) << c.key;
    }
    // The stored type stays what was read; only the getter applies the folder and album rules.
    EXPECT_EQ(metadataItemWithKey(items, "/library/metadata/7/children")->storedType(), VNKMetadataType::Photo);
    // The grandparent's type is derived from the item's own: a show for the episode, an artist for
    // the track.
    EXPECT_EQ(metadataItemWithKey(items, "/library/metadata/10")->grandparentType(), VNKMetadataType::Show);
    EXPECT_EQ(metadataItemWithKey(items, "/library/metadata/11")->grandparentType(), VNKMetadataType::Artist);
}

TEST(Metadata, ItemsInheritTheirContainersValuesUntilItIsReleased) {
    auto source = sourceOnServer("server-1");
    auto container = containerFromText(fixtureText("library_items.xml"), source);
    ASSERT_TRUE(container);
    container->setPath(std::string("/library/sections/5/all"));
    auto items = metadataItemsOf(container);
    auto episode = metadataItemWithKey(items, "/library/metadata/10");
    auto track = metadataItemWithKey(items, "/library/metadata/11");

    // These answers come from the container wherever the item has no value of its own. "Own
    // Artist" and season 2015 are the items' own and are not replaced.
    EXPECT_EQ(episode->librarySectionID(), 5);
    EXPECT_EQ(episode->librarySectionTitle(), "Mixed");
    EXPECT_EQ(episode->librarySectionUUID(), "uuid-5");
    EXPECT_EQ(episode->parentTitle(), "Container Parent");
    EXPECT_EQ(episode->grandparentTitle(), "Container Grandparent");
    EXPECT_EQ(track->grandparentTitle(), "Own Artist");
    EXPECT_EQ(episode->parentIndex(), 2015u);  // its own value wins
    EXPECT_EQ(track->parentIndex(), 3u);
    EXPECT_EQ(episode->containerIdentifier(), "com.vornapp.plugins.library");
    EXPECT_EQ(episode->containerPath(), "/library/sections/5/all");
    EXPECT_EQ(episode->contentSource(), source);
    EXPECT_EQ(episode->playbackContentSource(), source);
    EXPECT_EQ(episode->deviceIdentifier(), "server-1");
    EXPECT_EQ(episode->contentType(), VNKContentTypeVideo);  // "Video"
    EXPECT_EQ(track->contentType(), VNKContentTypeAudio);
    EXPECT_TRUE(track->isMediaMetadata());
    // A season number of 2015 is taken as a year and makes the episode date based; the separate
    // item at the end, with 999, is not.
    EXPECT_TRUE(episode->isDateBasedEpisode());
    EXPECT_TRUE(episode->isLibraryMetadata());

    // This drops the only strong reference the test holds. The items are still held by the vector,
    // and they must not keep their container alive, or the checks below would go on seeing
    // inherited values.
    container.reset();
    // The section number is not handed over; title, identifier, path and source are.
    EXPECT_EQ(episode->librarySectionID(), 0);
    EXPECT_EQ(episode->librarySectionTitle(), "Mixed");
    EXPECT_EQ(episode->containerIdentifier(), "com.vornapp.plugins.library");
    EXPECT_EQ(episode->containerPath(), "/library/sections/5/all");
    EXPECT_EQ(episode->contentSource(), source);
    EXPECT_EQ(episode->parentIndex(), 2015u);
    // The track had 3 only from the container, so it falls back to 0, while the episode keeps its
    // own 2015 above.
    EXPECT_EQ(track->parentIndex(), 0u);

    auto notDateBased = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video type="episode" parentIndex="999" index="0"/>)");
    EXPECT_FALSE(notDateBased->isDateBasedEpisode());
}

// A directory whose key is relative to its list stays a library directory (and so keeps paging
// and filtering) after the list itself is gone: the key is taken against the item's own path.
TEST(Metadata, LibraryTestResolvesTheKeyAgainstTheItemsOwnPath) {
    auto source = FakeContentSource::serverLibrary(FakeServer::withBaseURL("http://127.0.0.1:32400", "server-1"));
    auto container = containerFromText(R"(<MediaContainer><Directory key="sections" title="Sections"/></MediaContainer>)", source);
    ASSERT_TRUE(container);
    // With this path the relative key "sections" resolves to /library/sections, which lies inside
    // the library.
    container->setPath(std::string("/library"));
    auto directory = metadataItemsOf(container).front();
    EXPECT_TRUE(directory->isLibraryMetadata());
    // From here the item can rely only on the path it has kept; without it the bare key "sections"
    // would not look like a library path.
    container.reset();
    EXPECT_EQ(directory->containerPath(), "/library");
    EXPECT_TRUE(directory->isLibraryMetadata());

    // Without a server there is no path to test.
    auto loose = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Directory key="/library/sections/1/all"/>)");
    // The key itself begins with /library, so a false answer here can only come from the source
    // having no server.
    loose->setContentSource(FakeContentSource::serverLibrary());
    EXPECT_FALSE(loose->isLibraryMetadata());
}

TEST(Metadata, AllowSyncNeedsALibrarySectionOrAPlaylist) {
    // The item's own flag is not enough: this movie belongs to no section. The playlist below is
    // allowed without one.
    auto loose = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video type="movie" allowSync="1" key="/a"/>)");
    EXPECT_FALSE(loose->allowSync());
    auto playlist = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Playlist type="playlist" allowSync="1" key="/p"/>)");
    EXPECT_TRUE(playlist->allowSync());
    auto sectioned = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video type="movie" librarySectionID="3" key="/b"/>)");
    EXPECT_FALSE(sectioned->allowSync());  // no own flag and no container

    // Own flag unset: the container decides; the extras container always says no.
    auto container = containerFromText(fixtureText("movie_detail.xml"));
    auto movie = metadataItemsOf(container).front();
    EXPECT_TRUE(movie->allowSync());
    auto extras = movie->allExtras();
    ASSERT_TRUE(extras);
    ASSERT_FALSE(extras->empty());
    // The extra does have a section, so the refusal on the next line comes from its container and
    // not from a missing section.
    EXPECT_EQ(extras->front()->librarySectionID(), 5);
    EXPECT_FALSE(extras->front()->allowSync());
    // Asked as any list is, the extras list says no as well, though the movie it hangs off says yes.
    auto extrasList = std::dynamic_pointer_cast<VNKContainer>(extras->front()->container());
    ASSERT_TRUE(extrasList);
    EXPECT_FALSE(extrasList->allowSync());
}

TEST(Metadata, DetailAnswerFillsFieldsChildrenAndNestedContainers) {
    auto container = containerFromText(fixtureText("movie_detail.xml"));
    ASSERT_TRUE(container);
    auto items = metadataItemsOf(container);
    // The count is asserted before the first item is taken, because indexing an empty vector is
    // undefined.
    ASSERT_EQ(items.size(), 1u);
    auto movie = items[0];

    EXPECT_EQ(movie->type(), VNKMetadataType::Movie);
    EXPECT_EQ(movie->title(), "The Long Road");
    // Times are held in seconds, so this is two hours, with ten minutes already watched.
    EXPECT_DOUBLE_EQ(movie->duration, 7200);
    EXPECT_DOUBLE_EQ(movie->viewOffset, 600);
    EXPECT_EQ(movie->viewCount(), 2);
    EXPECT_DOUBLE_EQ(movie->userRating(), 6);
    EXPECT_DOUBLE_EQ(movie->audienceRating, 8.2);
    EXPECT_EQ(movie->audienceRatingImageIdentifier, "critic://upright");
    EXPECT_EQ(movie->ratingImageIdentifier, "critic://fresh");
    EXPECT_EQ(movie->sourceDevice, "phone");
    EXPECT_EQ(movie->year, 2019);
    ASSERT_TRUE(movie->addedAt);
    EXPECT_EQ(movie->addedAt->timeIntervalSince1970(), 1556000000);
    EXPECT_TRUE(movie->originallyAvailableAt);
    // Attributes are kept here as text, including ones the model has no field for, so 77 is
    // compared as a string.
    EXPECT_EQ(movie->extraData().objectForKey("iden"), Value("77"));
    EXPECT_EQ(movie->extraData().objectForKey("unknownAttribute"), Value("kept"));

    // Nested containers are routed out of the children but keep the item as their parent.
    for (auto& child : movie->allChildren()) {
        EXPECT_FALSE(child->isKindOfClassNamed("VNKContainer")) << child->className();
    }
    auto extras = movie->allExtras();
    ASSERT_TRUE(extras);
    ASSERT_EQ(extras->size(), 3u);
    EXPECT_TRUE((*extras)[0]->isExtra());
    EXPECT_TRUE(VNKIsTrailerExtra((*extras)[0]));
    EXPECT_FALSE(VNKIsTrailerExtra((*extras)[1]));
    EXPECT_TRUE((*extras)[1]->isLocalExtra());
    EXPECT_EQ(movie->extrasWithType(VNKExtraTypeTrailer).size(), 1u);
    EXPECT_TRUE(movie->hasExtrasOfType(VNKExtraTypeInterview));
    EXPECT_FALSE(movie->hasExtrasOfType(VNKExtraTypeShort));
    // Two of the three extras come back, and the first of them is an interview, so this selection
    // is wider than its name suggests.
    auto musicVideos = movie->allMusicVideoExtras();
    ASSERT_EQ(musicVideos.size(), 2u);
    EXPECT_EQ(musicVideos[0]->title(), "Interview");
    EXPECT_EQ(movie->extrasContainer()->parent(), movie);

    ASSERT_TRUE(movie->allOnDeckContent());
    EXPECT_EQ(movie->allOnDeckContent()->size(), 1u);
    EXPECT_EQ(movie->onDeckContentWithType(VNKMetadataType::Episode).size(), 1u);
    EXPECT_FALSE(movie->hasOnDeckContentOfType(VNKMetadataType::Movie));
    // An item without a popular list gives an empty list, whereas missing extras or on deck
    // content give null, as the plain item at the end shows.
    EXPECT_TRUE(movie->popularLeaves().empty());
    ASSERT_TRUE(movie->relatedContentContainer());
    EXPECT_EQ(movie->relatedContentContainer()->parent(), movie);
    // Related lists are directories of their own kind; hubs without items are left out.
    auto directories = movie->allRelatedContentDirectories();
    ASSERT_EQ(directories.size(), 1u);
    EXPECT_EQ(directories[0]->title, "Mix");
    EXPECT_TRUE(directories[0]->browse);
    EXPECT_TRUE(directories[0]->isGracenoteCollection());
    auto hubs = movie->allRelatedContentHubs();
    ASSERT_EQ(hubs.size(), 1u);
    EXPECT_EQ(hubs[0]->title, "Similar");
    // The lookup returns the very hub object that is in the list, since pointers are compared and
    // not contents.
    EXPECT_EQ(movie->relatedContentHubWithIdentifier("movie.similar"), hubs[0]);
    EXPECT_TRUE(movie->hasRelatedContentOfType(VNKMetadataType::Movie));
    EXPECT_FALSE(movie->hasRelatedContentOfType(VNKMetadataType::Show));
    EXPECT_TRUE(movie->hasRelatedContent());

    // The local reference keeps the replaced container alive, so its parent can still be checked.
    // The setter has two duties: clear the parent of the old container and set that of the new
    // one.
    auto old = movie->relatedContentContainer();
    movie->setRelatedContentContainer(vn::make<VNKRelatedContentContainer>());
    EXPECT_FALSE(old->parent());
    EXPECT_EQ(movie->relatedContentContainer()->parent(), movie);

    EXPECT_TRUE(movie->hasVAST());
    ASSERT_TRUE(movie->channel());
    // Without a source title of its own the item is named after its channel; once one is set, it
    // wins.
    EXPECT_EQ(VNKSourceTitleForMetadata(movie), "Channel Nine");
    movie->sourceTitle = "Own Source";
    EXPECT_EQ(VNKSourceTitleForMetadata(movie), "Own Source");
    // No show title stands above this movie, so its own title is used.
    EXPECT_EQ(VNKShowTitleForMetadata(movie), "The Long Road");

    // Every entry of an item's popular list is an item, whatever its element says.
    auto artist = VNKModel::modelWithXMLString<VNKMetadata>(
        R"(<Directory type="artist" key="/library/metadata/50/children"><PopularLeaves>)"
        R"(<Track key="/library/metadata/51" title="Hit"/><Directory key="/library/metadata/52/children" type="album" size="9" title="Best of"/>)"
        R"(<Metadata key="/library/metadata/53" title="Live"/></PopularLeaves></Directory>)");
    auto popular = artist->popularLeaves();
    // The middle entry is a Directory of type album, and it must be counted as an item like the
    // two around it.
    ASSERT_EQ(popular.size(), 3u);
    EXPECT_EQ(popular[1]->title(), "Best of");
    EXPECT_EQ(popular[2]->title(), "Live");

    auto plain = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/x"/>)");
    EXPECT_FALSE(plain->allExtras());
    EXPECT_FALSE(plain->hasExtras());
    EXPECT_FALSE(plain->allOnDeckContent());
    EXPECT_TRUE(plain->popularLeaves().empty());
    EXPECT_FALSE(plain->hasVAST());
}

TEST(Metadata, EqualityHashDescriptionAndCopies) {
    // These two differ only in their title attribute, and for an item of type tag title() answers
    // with the tag, "Same", for both.
    auto a = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Directory key="/k" type="tag" tag="Same" title="One"/>)");
    auto b = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Directory key="/k" type="tag" tag="Same" title="Two"/>)");
    auto untitled = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/k"/>)");
    auto other = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/other"/>)");
    EXPECT_TRUE(a->isEqual(*b));      // derived titles are the tag
    EXPECT_NE(a->hash(), b->hash());  // the hash takes the stored title
    // The untitled video shares only the key with the tag and still counts as equal, so neither
    // the element nor a missing title stands in the way.
    EXPECT_TRUE(a->isEqual(*untitled));
    EXPECT_FALSE(a->isEqual(*other));
    // Two blank items are equal as well, so a missing key on both sides counts as a match.
    EXPECT_TRUE(VNKMetadata::create()->isEqual(*VNKMetadata::create()));
    auto tag = VNKModel::modelWithXMLString<VNKTag>(R"(<Tag tag="x"/>)");
    EXPECT_FALSE(untitled->isEqual(*tag));
    // The description prints the derived title, "Same" and not "One", and the type as its number.
    EXPECT_NE(a->description().find(" key:/k title:Same type:23 isDirectory:1>"), std::string::npos) << a->description();

    auto source = sourceOnServer("server-1");
    auto container = containerFromText(fixtureText("library_items.xml"), source);
    auto folder = metadataItemWithKey(metadataItemsOf(container), "/library/sections/5/folder?parent=9");
    // The copy is made while the container is still alive. The container is then released, so the
    // values checked below must have reached the copy by other means than a live lookup.
    auto copy = std::static_pointer_cast<VNKMetadata>(folder->copy());
    container.reset();
    // The copy holds Folder as its stored type, the same answer type() gives for this key.
    EXPECT_EQ(copy->storedType(), VNKMetadataType::Folder);
    EXPECT_EQ(copy->librarySectionTitle(), "Mixed");
    EXPECT_EQ(copy->contentSource(), source);
    EXPECT_EQ(copy->containerIdentifier(), "com.vornapp.plugins.library");
    EXPECT_TRUE(copy->isEqual(*folder));
}

TEST(Metadata, HostileXMLGivesDefaultsOrAClearError) {
    // About a million characters, used both as a title and where a number or a type is expected.
    std::string huge(1 << 20, 'x');
    auto big =
        VNKModel::modelWithXMLString<VNKMetadata>("<Video key=\"/k\" title=\"" + huge + "\" duration=\"" + huge + "\" viewCount=\"-" +
                                                  huge + "\" type=\"" + huge + "\" leafCount=\"99999999999999999999999\"/>");
    ASSERT_TRUE(big);
    // A long title is kept whole, while text that is no number reads as 0 and an unknown type text
    // as Unknown. The oversized leafCount only has to leave the item readable.
    EXPECT_EQ(big->title()->size(), huge.size());
    EXPECT_EQ(big->duration, 0);
    EXPECT_EQ(big->type(), VNKMetadataType::Unknown);

    // The collector has to exist before the parse whose error lines it is to catch.
    ErrorLines errors;
    std::string deep;
    // The nesting is well formed, with as many closing as opening tags, so the refusal is about
    // depth and not syntax.
    for (int i = 0; i < 5000; ++i) deep += "<Video key=\"/d\">";
    for (int i = 0; i < 5000; ++i) deep += "</Video>";
    EXPECT_FALSE(VNKModel::modelWithXMLString<VNKMetadata>(deep));
    EXPECT_FALSE(errors.lines().empty());
    // Input that stops inside a start tag gives null, not a half filled item.
    EXPECT_FALSE(VNKModel::modelWithXMLString<VNKMetadata>("<Video key=\"/k\""));
}

TEST(Metadata, PlaybackOffsetsMapOntoThePartsOfTheFirstVersion) {
    // The attributes are in milliseconds and the model answers in seconds. The parts of the first
    // version last 600, 1200 and 300 seconds, and the second version is there to show that it is
    // not used.
    auto container = containerFromText(R"(<MediaContainer size="1" librarySectionID="1">
      <Video type="movie" key="/library/metadata/50" title="Three parts" viewOffset="1500000">
        <Media id="1" duration="2100000">
          <Part id="1" key="/parts/1" duration="600000"><Stream id="1" streamType="1" codec="h264"/><Stream id="2" streamType="2" selected="1"/></Part>
          <Part id="2" key="/parts/2" duration="1200000"/>
          <Part id="3" key="/parts/3" duration="300000"/>
        </Media>
        <Media id="2" duration="2100000"><Part id="4" key="/parts/4" duration="2100000"/></Media>
      </Video></MediaContainer>)",
                                       sourceOnServer("server-1"));
    ASSERT_TRUE(container);
    auto movie = metadataItemsOf(container).front();
    ASSERT_EQ(movie->medias().size(), 2u);
    auto media = movie->firstMedia();
    ASSERT_TRUE(media);
    ASSERT_TRUE(movie->firstPart());
    EXPECT_EQ(movie->firstPart()->key, "/parts/1");
    // 1500 s into the version is 900 s into its second part.
    int64_t index = media->partIndexWithOffset(movie->viewOffset);
    EXPECT_EQ(index, 1);
    // The 600 seconds of the first part are taken off: 1500 less 600 leaves 900, which is within
    // the second part's 1200. The index is returned signed but passed on unsigned, hence the cast.
    EXPECT_DOUBLE_EQ(media->adjustedOffsetForPartAtIndex(movie->viewOffset, uint64_t(index)), 900);
    // Only the first part of the first version has streams, one of video and one of audio, and the
    // audio stream is marked as selected.
    auto video = movie->streamsWithType(VNKStreamType::Video);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->size(), 1u);
    EXPECT_TRUE(movie->selectedStreamWithType(VNKStreamType::Audio));

    // With no media at all, each of these lookups must answer empty instead of failing.
    auto bare = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/none"/>)");
    EXPECT_FALSE(bare->firstMedia());
    EXPECT_FALSE(bare->firstPart());
    EXPECT_FALSE(bare->streamsWithType(VNKStreamType::Video));
    EXPECT_FALSE(bare->selectedStreamWithType(VNKStreamType::Audio));
}

TEST(ItemUtils, TypeAndDecisionTextsAndShowTitles) {
    EXPECT_EQ(VNKStringFromMetadataType(int64_t(VNKMetadataType::Episode)), "episode");
    EXPECT_EQ(VNKStringFromMetadataType(int64_t(VNKMetadataType::Movie)), "movie");
    EXPECT_EQ(VNKStreamDecisionFromPlaybackDecision(2), 2u);
    EXPECT_TRUE(VNKStringFromStreamDecision(1));

    // The container has to outlive the checks below, because the episode's show title is inherited
    // from it; the track brings its own.
    auto container = containerFromText(fixtureText("library_items.xml"));
    auto items = metadataItemsOf(container);
    EXPECT_EQ(VNKShowTitleForMetadata(metadataItemWithKey(items, "/library/metadata/11")), "Own Artist");
    EXPECT_EQ(VNKShowTitleForMetadata(metadataItemWithKey(items, "/library/metadata/10")), "Container Grandparent");
    auto untitled = VNKMetadata::create();
    EXPECT_FALSE(VNKShowTitleForMetadata(untitled).empty());  // the translated "Untitled"
    // Unlike the show title, the source title has no fallback text, so it stays empty when neither
    // a title nor a channel is known.
    EXPECT_FALSE(VNKSourceTitleForMetadata(untitled));
}

TEST(Metadata, EveryTypeTextReadsAsItsTypeAndWritesBack) {
    int read = 0;
    // Tag is the upper end of the loop, so a type numbered above it would not be covered. Numbers
    // without a text are skipped.
    for (int64_t number = 1; number <= int64_t(VNKMetadataType::Tag); ++number) {
        auto text = VNKStringFromMetadataType(number);
        // A movie variant is written as "movie"; a playlist folder's text is written only, never read.
        if (!text || number == int64_t(VNKMetadataType::MovieVariant) || number == int64_t(VNKMetadataType::PlaylistFolder)) continue;
        auto item = VNKModel::modelWithXMLString<VNKMetadata>("<Video key=\"/k/" + std::to_string(number) + "\" type=\"" + *text + "\"/>");
        ASSERT_TRUE(item) << *text;
        // The text must lead back to the very number it came from, so two types sharing one text
        // would fail here unless skipped above.
        EXPECT_EQ(item->type(), VNKMetadataType(number)) << *text;
        EXPECT_NE(item->XMLString().find("type=\"" + *text + "\""), std::string::npos) << item->XMLString();
        ++read;
    }
    // Guards against a loop that passes because it skipped nearly everything. Tag is number 23, as
    // the description test shows, so with the two exceptions at most 21 texts can be read.
    EXPECT_GE(read, 18);
}
