/*
 * Follows a container from the reading of an XML answer until its children outlive it. The
 * response serializer takes a document and its request URL: the path picks the container class,
 * and element rules pick the class of each child. Further tests turn decision, termination and
 * status attributes into error objects, check what children take from a living parent and what
 * stays with them once it is gone, and resolve relative paths against a server. Classes are found
 * by name in a registry, so some expectations depend on which classes the test program contains.
 */
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/playback/manager/VNKPlayerResource.h"
#include "kit/remote/VNKTimelineContainer.h"
#include "kit/remote/receiver/VNKResourcePublisher.h"

#include "tests/kit/model/MetadataTestSupport.h"
#include "tests/support/kitfakes/FakeContainerItem.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include "platform/foundation/XMLDocument.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::Dictionary;
using platform::foundation::URL;
using platform::foundation::Value;
using platform::foundation::XMLDocument;

using metadata_test::fixtureText;

namespace {

// The default URL has a path that maps to the plain VNKContainer, so tests that don't care about
// the class can leave it out. The result is null when the root element is not a MediaContainer,
// which is why callers assert it first.
VNKContainerPtr containerFromTextAt(const std::string& text, const std::string& url = "http://127.0.0.1:32400/library/sections/5/all") {
    auto document = XMLDocument::documentWithXMLString(text);
    return VNKContainerResponseSerializer::containerFromXMLDocumentURL(document, *URL::URLWithString(url));
}

// The class a name stands for in this program: the registered one, else a plain model.
const VNKModelClass* expectedClass(const char* name) {
    auto cls = VNKModelClassNamed(name);
    return cls ? cls : &VNKModel::staticModelClass();
}

}  // namespace

TEST(Container, ReadsIdentityAndClassifiesChildrenByElementRules) {
    auto container = containerFromTextAt(fixtureText("container_children.xml"));
    ASSERT_TRUE(container);
    EXPECT_EQ(container->identifier(), "com.vorn.library");
    EXPECT_EQ(container->librarySectionID(), 5);
    EXPECT_EQ(container->type(), VNKMetadataType::Movie);
    EXPECT_EQ(container->typeString(), "movie");
    EXPECT_TRUE(container->allowSync());
    EXPECT_EQ(container->extraData().objectForKey("title1"), Value("Films"));
    // The answer's own count is dropped: only the loader says how large a page is.
    EXPECT_EQ(container->size(), 0u);
    EXPECT_EQ(container->totalSize(), 0u);
    EXPECT_FALSE(container->extraData().contains("size"));

    // Names are matched to children by position, so a child added to the fixture needs its entry
    // at the same index here. VNKModel marks the children that no more specific class claims.
    const char* expected[] = {"VNKTimelineDirectory",
                              "VNKMetadata",
                              "VNKSection",
                              "VNKFilterCategory",
                              "VNKSort",
                              "VNKMetadata",
                              "VNKMetadata",
                              "VNKModel",
                              "VNKServerResource",
                              "VNKProxiedDeviceRecord",
                              "VNKHub",
                              "VNKMetadata",
                              "VNKModel",
                              "VNKModel"};
    auto children = container->allChildren();
    ASSERT_EQ(children.size(), std::size(expected));
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        // Class descriptors are compared by address, so the child must have exactly this class; a
        // subclass would not pass.
        EXPECT_EQ(&children[i]->modelClass(), expectedClass(expected[i]));
        EXPECT_EQ(children[i]->parent(), container);
    }

    auto written = container->XMLElement();
    // The written size is counted from the children, 14 here, even though size() was 0 after
    // reading. An empty container writes "0" and does not leave the attribute out.
    EXPECT_EQ(written.attributeForName("size"), "14");
    EXPECT_EQ(written.attributeForName("viewGroup"), "movie");
    EXPECT_EQ(VNKContainer::create()->XMLElement().attributeForName("size"), "0");
}

// The players, servers and timelines of an answer are classes of other parts of the kit, found by
// name: each must be findable once it is in the program, or its element reads as a plain model.
TEST(Container, PlayerServerAndTimelineChildrenBecomeTheirClasses) {
    auto container = containerFromTextAt(R"(<MediaContainer>
      <Player title="Phone" machineIdentifier="p-1" protocolCapabilities="timeline,playback"/>
      <Server title="Shared" machineIdentifier="s-1"/>
      <Timeline type="video" state="playing"/>
    </MediaContainer>)");
    ASSERT_TRUE(container);
    ASSERT_EQ(container->numberOfChildren(), 3u);
    // Both the cast and a field are checked: the cast shows that the class was found by name, the
    // field that its own attribute mapping was applied.
    auto player = std::dynamic_pointer_cast<VNKPlayerResource>((*container)[0]);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->machineIdentifier, "p-1");
    auto server = std::dynamic_pointer_cast<VNKServerResource>((*container)[1]);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->machineIdentifier, "s-1");
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKTimeline>((*container)[2]));
}

TEST(Container, RequestPathChoosesTheContainerClass) {
    struct Case {
        const char* path;
        const char* className;
    } cases[] = {
        {"/library/sections/1/all", "VNKContainer"},
        {"/", "VNKRootContainer"},
        {"/library/sections", "VNKLibrariesContainer"},
        {"/library/sections/", "VNKContainer"},
        {"/playQueues/12", "VNKPlayQueueContainer"},
        {"/playlists/4/items", "VNKPlaylistContentContainer"},
        {"/api/playlists/4", "VNKOnlinePlaylistContentContainer"},
        {"/channels/all", "VNKChannelContainer"},
        {"/security/token", "VNKTokenContainer"},
        {"/api/claim/token", "VNKTokenContainer"},
        {"/sync/items/3", "VNKSyncContainer"},
        {"/hubs/metadata/5/related", "VNKRelatedContentContainer"},
        {"/hubs/metadata/5", "VNKContainer"},
        {"/updater/status", "VNKVornMediaServerUpdatesContainer"},
    };
    // Small differences in the path matter. "/library/sections" is the list of libraries, but with
    // a trailing slash it is a plain container, and "/hubs/metadata/5" needs "/related" behind it
    // to become related content.
    for (const auto& c : cases) EXPECT_EQ(VNKContainerResponseSerializer::containerClassNameForPath(c.path), c.className) << c.path;

    // A content source's own paths replace the defaults, and a missing one switches its rule off.
    auto source = FakeContentSource::serverLibrary();
    // This is the one path the test sets. The libraries rule therefore moves to the new path and
    // no longer matches the default one, and "/playQueues/1" falls back to the base class because
    // the source has no path for play queues.
    source->paths[VNKContentSourceFeatureLibrarySections] = "/media/providers/x/sections";
    EXPECT_EQ(VNKContainerResponseSerializer::containerClassNameForPath("/media/providers/x/sections", source), "VNKLibrariesContainer");
    EXPECT_EQ(VNKContainerResponseSerializer::containerClassNameForPath("/library/sections", source), "VNKContainer");
    EXPECT_EQ(VNKContainerResponseSerializer::containerClassNameForPath("/playQueues/1", source), "VNKContainer");

    // Only a "MediaContainer" root makes a container; a class this program lacks reads as the base.
    EXPECT_FALSE(containerFromTextAt("<Response code=\"1\"/>"));
    auto root = containerFromTextAt("<MediaContainer friendlyName=\"x\"/>", "http://127.0.0.1:32400/");
    ASSERT_TRUE(root);
    // The expectation adapts to the program: the root container's class if it is registered,
    // otherwise the base class.
    EXPECT_EQ(&root->modelClass(),
              VNKModelClassNamed("VNKRootContainer") ? VNKModelClassNamed("VNKRootContainer") : &VNKContainer::staticModelClass());
}

TEST(Container, PlayDecisionErrors) {
    // The general code decides first whether there is an error: 1000 and the unreadable "abc" give
    // none, while 2000, 2500, 2501 and 3000 do. The code and the description then come from the
    // most specific decision that explains the failure.
    struct Case {
        const char* attributes;
        bool error;
        int64_t code;
        const char* description;
    } cases[] = {
        {R"(generalDecisionCode="1000" generalDecisionText="OK")", false, 0, ""},
        {R"(generalDecisionCode="2000" directPlayDecisionCode="3000" directPlayDecisionText="App cannot direct play this item" )"
         R"(transcodeDecisionCode="4005" transcodeDecisionText="Transcoder is busy")",
         true, 4005, "Could not direct play because: App cannot direct play this item\nCould not transcode because: Transcoder is busy"},
        {R"(generalDecisionCode="2000" directPlayDecisionCode="3000")", true, 3000, "Direct Play decision error"},
        {R"(generalDecisionCode="2000" transcodeDecisionCode="1001")", true, -1, ""},
        {R"(generalDecisionCode="2500")", true, 2500, "General decision error"},
        {R"(generalDecisionCode="2501" generalDecisionText="No bandwidth")", true, 2501, "No bandwidth"},
        {R"(generalDecisionCode="3000")", true, -1, ""},
        {R"(generalDecisionCode="abc")", false, 0, ""},
    };
    // With general code 2000, direct play 3000 and transcode 4005, the error takes 4005 and joins
    // both texts, one per line. With direct play 3000 alone it takes 3000 and a stock text. A
    // transcode code of 1001 explains no failure, so the result is -1 with an empty description.
    // General codes 2500 and 2501 are passed on themselves, with the given text or a stock one,
    // whereas 3000 ends as -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto container = containerFromTextAt(std::string("<MediaContainer ") + c.attributes + "/>");
        ASSERT_TRUE(container);
        auto error = container->playDecisionError();
        ASSERT_EQ(bool(error), c.error);
        // The remaining checks dereference the error, so cases that expect none stop here.
        if (!error) continue;
        EXPECT_EQ(error->domain(), VNKPlayDecisionErrorDomain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->localizedDescription(), c.description);
    }

    auto fromFixture = containerFromTextAt(fixtureText("decision_transcode_failed.xml"));
    // Having a decision and having a successful one are separate questions: a failed decision
    // answers yes to the first and no to the second.
    EXPECT_TRUE(fromFixture->hasPlayDecision());
    EXPECT_FALSE(fromFixture->hasSuccessfulPlayDecision());
    EXPECT_EQ(fromFixture->playDecisionError()->code(), 4005);
    // Without a text the code is left out as well, so the result is the stock sentence and not
    // "3000 - " with nothing behind it.
    EXPECT_EQ(VNKContainer::playDecisionDescriptionWithCodeText(3000, std::nullopt), "No description provided");
    EXPECT_EQ(VNKContainer::playDecisionDescriptionWithCodeText(3000, "x"), "3000 - x");
}

TEST(Container, ServerAndTerminationErrors) {
    auto terminated = containerFromTextAt(fixtureText("termination.xml"));
    ASSERT_TRUE(terminated->hasTerminationInfo());
    auto termination = terminated->terminationError();
    EXPECT_EQ(termination->domain(), VNKTerminationErrorDomain);
    EXPECT_EQ(termination->code(), 2006);
    EXPECT_EQ(termination->localizedDescription(), "The server is shutting down");
    // The description joins code and text with a dash, while the error above keeps them apart as
    // code() and localizedDescription().
    EXPECT_EQ(terminated->terminationDescription(), "2006 - The server is shutting down");
    EXPECT_FALSE(VNKContainer::create()->terminationError());

    auto failed = containerFromTextAt(R"(<MediaContainer status="401" header="Unauthorized" message="Sign in again"/>)");
    ASSERT_TRUE(failed->hasError());
    auto error = failed->error();
    EXPECT_EQ(error->domain(), VNKContainerErrorDomain);
    EXPECT_EQ(error->code(), 401);
    // Header and message travel in the error's user info under their own keys, so a caller can
    // show them separately.
    EXPECT_EQ(error->userInfo().objectForKey(VNKContainerErrorHeaderKey), Value("Unauthorized"));
    EXPECT_EQ(error->userInfo().objectForKey(VNKContainerErrorMessageKey), Value("Sign in again"));
    auto bare = containerFromTextAt(R"(<MediaContainer status="500"/>)")->error();
    // A missing header leaves its key out of the user info entirely, so callers must test for the
    // key before they read it.
    EXPECT_FALSE(bare->userInfo().contains(VNKContainerErrorHeaderKey));
    EXPECT_FALSE(containerFromTextAt("<MediaContainer/>")->error());
}

TEST(Container, ItemsInheritWhileItLivesAndKeepItsIdentityAfterward) {
    auto source = FakeContentSource::serverLibrary();
    // These are declared outside the block so that they outlive the container created in it. Each
    // takes a different role: an ordinary item, a nested container, and an item that moves to
    // another parent.
    auto item = vn::make<FakeContainerItem>();
    auto nested = VNKContainer::create();
    auto adopted = vn::make<FakeContainerItem>();
    auto otherParent = VNKContainer::create();
    {
        auto container = VNKContainer::create();
        container->setIdentifier("com.vorn.library");
        container->setPath("/library/sections/5/all");
        container->setParameters(Dictionary{{"sort", Value("titleSort")}});
        container->setContentSource(source);
        container->setLibrarySectionTitle("Films");
        // Values are set on the container before the children are attached, yet the children read
        // them through the parent while it lives, so nothing needs to be copied at this point.
        container->setChildren(std::vector<VNKModelPtr>{item, nested, adopted});
        // Reparenting happens while the first container still lists this item among its children.
        // When that container goes away it must look at the item's current parent before handing
        // anything over.
        adopted->setParent(otherParent);

        EXPECT_EQ(item->containerPath(), "/library/sections/5/all");
        EXPECT_EQ(item->contentSource(), source);
        EXPECT_EQ(nested->path(), "/library/sections/5/all");
        EXPECT_EQ(nested->identifier(), "com.vorn.library");
        EXPECT_EQ(nested->contentSource(), source);
        // Two of the three children count as metadata: the nested container is skipped, and the
        // adopted item is still listed although its parent has changed.
        EXPECT_EQ(container->metadata().size(), 2u);
    }
    // Leaving the block released the container, so the parent link is now empty and not dangling.
    // The values below can no longer come from a parent; they were handed to the children when the
    // container went away.
    EXPECT_EQ(item->parent(), nullptr);
    EXPECT_EQ(item->containerPath(), "/library/sections/5/all");
    EXPECT_EQ(item->containerIdentifier(), "com.vorn.library");
    EXPECT_EQ(item->containerParameters(), (Dictionary{{"sort", Value("titleSort")}}));
    EXPECT_EQ(item->contentSource(), source);
    EXPECT_EQ(item->librarySectionTitle(), "Films");
    EXPECT_FALSE(item->parentTitle);  // unset on the container: nothing handed over
    // Nested containers receive the same parting values as items, so whatever hangs below them can
    // still find its path and source.
    EXPECT_EQ(nested->path(), "/library/sections/5/all");
    EXPECT_EQ(nested->librarySectionTitle(), "Films");
    EXPECT_EQ(nested->contentSource(), source);
    EXPECT_FALSE(adopted->ownContainerPath);  // it belongs to another container now
}

TEST(Container, CopiesHoldTheirOwnSourcesAndNestedContainersInherit) {
    auto source = FakeContentSource::serverLibrary();
    auto outer = containerFromTextAt(fixtureText("container_children.xml"));
    outer->setContentSource(source);
    outer->setPath("/library/sections/5/all");
    // Nested containers arrive inside items (extras, on deck); here one hangs directly below.
    auto nested = VNKContainer::create();
    nested->setLibrarySectionTitle("Nested");
    // Only the parent link is set; the nested container is not added to the outer one's children.
    // Inheritance needs nothing more than that link.
    nested->setParent(outer);
    EXPECT_EQ(nested->path(), "/library/sections/5/all");
    // A value of its own wins over the parent's. The section ID, the media tag prefix and the sync
    // flag were not set on the nested container, so they come from the outer one.
    EXPECT_EQ(nested->librarySectionTitle(), "Nested");
    EXPECT_EQ(nested->librarySectionID(), 5);
    EXPECT_EQ(nested->mediaTagPrefix(), "/system/bundle/media/flags/");
    EXPECT_TRUE(nested->allowSync());

    auto copy = std::static_pointer_cast<VNKContainer>(nested->copy());
    // The source was set on the outer container alone, so the copy holds a value that the nested
    // one merely inherited. The path is treated differently: it was inherited too, but the copy
    // does not get it.
    EXPECT_EQ(copy->contentSource(), source);
    EXPECT_EQ(copy->playbackContentSource(), source);
    EXPECT_FALSE(copy->path());  // own fields only
}

TEST(Container, ServerURLsForPathsRelativeToABase) {
    auto server = FakeServer::withBaseURL("http://127.0.0.1:32400");
    struct Case {
        const char* path;
        std::optional<std::string> base;
        const char* expected;
    } cases[] = {
        {"all", "/library/sections/1", "/library/sections/1/all"},
        {"/library/metadata/5", "/library/sections/1", "/library/metadata/5"},
        {"/a?b=1", std::nullopt, "/a?b=1"},
        {"more", "/hubs?x=1", "/more"},
        {"<tag>", "/", "/%3Ctag%3E"},
        {"http://other.example:8080/x", "/", "http://other.example:8080/x"},
        {"http://127.0.0.1:324001/x", "/", "http://127.0.0.1:324001/x"},
    };
    // A relative path is appended to the base, so "all" below "/library/sections/1" gives
    // "/library/sections/1/all", while a path with a leading slash ignores the base. A base with a
    // query loses the query and its last segment: "more" against "/hubs?x=1" gives "/more".
    // Characters such as "<" are percent-encoded. The last URL begins with the server's base URL
    // as text, but its port is 324001 and not 32400, so it must stay whole.
    for (const auto& c : cases) EXPECT_EQ(server->URLStringWithPathRelativeToPath(c.path, c.base), c.expected) << c.path;

    auto unreachable = FakeServer::withBaseURL(std::nullopt);
    // A server without a base URL cannot resolve anything and returns the path as it was given.
    EXPECT_EQ(unreachable->URLStringWithPathRelativeToPath("/a", "/b"), "/a");

    auto container = VNKContainer::create();
    container->setPath("/library/sections/1");
    container->setContentSource(FakeContentSource::serverLibrary(server));
    // Here the container's own path serves as the base and its content source supplies the server,
    // which device() also returns.
    EXPECT_EQ(container->URLStringWithRelativePath("all"), "/library/sections/1/all");
    EXPECT_EQ(container->device(), server);
}
