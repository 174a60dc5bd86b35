// Play requests, the evaluator factory's choice, the queue container read from XML, and the
// facade's navigation, capabilities and description over a strategy the test sets up.

#include "kit/content/VNKPathBrowseController.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "tests/kit/playback/queues/PlayQueueTestSupport.h"
#include "tests/kit/playback/queues/StubQueueStrategy.h"
#include "tests/support/kitfakes/FakeContentSource.h"

namespace vorn::test {
namespace {

using platform::NotFound;
using platform::foundation::Dictionary;
using platform::foundation::Value;

// Joins the pairs in the order allKeys() returns them, so the expected strings below pin the order
// of the parameters as well as their values. A flag shows as 0 or 1.
std::string text(const Dictionary& parameters) {
    std::string out;
    for (const auto& key : parameters.allKeys()) out += key + "=" + parameters.objectForKey(key).description() + ";";
    return out;
}

// The same four parameters lead each expected string, and whatever is optional or belongs to one
// request class follows them.
TEST(PlayRequest, QueueParametersTable) {
    auto source = FakeContentSource::serverLibrary();
    struct Case {
        // Each row holds a function rather than a finished request, so a row can call setters on
        // its own object before handing it over as the base type.
        std::function<std::shared_ptr<VNKPlayQueuePlayRequest>()> make;
        std::string expected;
    } cases[] = {
        {[&] { return vn::make<VNKPlayQueuePlayRequest>(source, VNKContentTypeVideo, nullptr); },
         "shuffle=0;type=video;continuous=0;recursive=0;"},
        {[&] {
             auto r = vn::make<VNKPlayQueuePlayRequest>(source, VNKContentTypeAudio, nullptr);
             // A negative count leaves the parameter out altogether: the expected string has no
             // extrasPrefixCount, just as in the row that never sets it.
             r->setExtrasPrefixCount(-2);
             r->setShuffle(true);
             return r;
         },
         "shuffle=1;type=audio;continuous=0;recursive=0;"},
        {[&] {
             auto r = vn::make<VNKPlayQueuePlayRequest>(source, VNKContentTypeImage, nullptr);
             // The count and the key are set before the continuous and recursive flags yet come
             // out after them, so the output order does not follow the order of the setter calls.
             // The image content type is written as "photo".
             r->setExtrasPrefixCount(3);
             r->setKey("/library/metadata/9");
             r->setContinuous(true);
             r->setRecursive(true);
             return r;
         },
         "shuffle=0;type=photo;continuous=1;recursive=1;extrasPrefixCount=3;key=/library/metadata/9;"},
        {[&] { return vn::make<VNKPlayQueueURIPlayRequest>(source, VNKContentTypeVideo, "library://u/item/k", nullptr); },
         "shuffle=0;type=video;continuous=0;recursive=0;uri=library://u/item/k;"},
        {[&] { return vn::make<VNKPlayQueuePlaylistPlayRequest>(source, VNKContentTypeAudio, "33", nullptr); },
         "shuffle=0;type=audio;continuous=0;recursive=0;playlistID=33;"},
    };
    // The URI and playlist requests append one parameter of their own, uri or playlistID, behind
    // the shared four. A mismatch in one row does not stop the others from being checked.
    for (const auto& c : cases) EXPECT_EQ(text(c.make()->playQueueRequestParameters()), c.expected);
}

// The start type selects which offset counts. Both offsets are set before the first check, so the
// 0 there shows that a new request ignores them until a start type asks for one.
TEST(PlayRequest, StartOffsetsAndTheTypeOfAVirtualRequest) {
    auto item = VNKMetadata::create();
    item->viewOffset = 42;
    auto request = vn::make<VNKPlayQueuePlayRequest>(nullptr, VNKContentTypeVideo, nullptr);
    request->setOtherOffset(7);
    EXPECT_EQ(request->startOffsetForMetadata(item), 0);
    request->setStartType(VNKPlayRequestStartTypeResume);
    EXPECT_EQ(request->startOffsetForMetadata(item), 42);
    // Resuming without an item must give 0 rather than read a view offset through a null pointer.
    EXPECT_EQ(request->startOffsetForMetadata(nullptr), 0);
    request->setStartType(VNKPlayRequestStartTypeOtherOffset);
    EXPECT_EQ(request->startOffsetForMetadata(item), 7);
    // The value 9 matches neither of the start types used above, and the result is 0 although both
    // offsets are still set.
    request->setStartType(9);
    EXPECT_EQ(request->startOffsetForMetadata(item), 0);

    // The container mixes a track and a movie, with the track first. The virtual request gets no
    // content type from its caller and reports audio.
    auto container = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer><Track key="/t/1" type="track" title="a"/><Video key="/v/1" type="movie"/></MediaContainer>)");
    ASSERT_TRUE(container);
    EXPECT_EQ(VNKVirtualPlayQueuePlayRequest::create(nullptr, container, nullptr, nullptr)->contentType(), VNKContentTypeAudio);
}

// Stands in for the real evaluators. The factory test only asks which maker was called, so the
// label is all that matters, and evaluating drops the completion without ever calling it.
struct RecordingEvaluator : VNKPlayRequestEvaluator {
    explicit RecordingEvaluator(std::string kind) : kind(std::move(kind)) {}
    void evaluateWithCompletionHandler(Completion) override {}
    std::string kind;
};

TEST(PlayRequestEvaluatorFactory, ChoosesTheEvaluatorByTheKindOfRequest) {
    // Declared before the factory is used, so that the message about the unknown request is
    // captured and can be counted at the end.
    LogCapture log;
    auto live = FakeContentSource::mediaProvider("tv.vorn.provider.epg", {VNKContentSourceProtocolLiveTV});
    auto library = FakeContentSource::serverLibrary();
    // The parsed item is given its source by hand, so that each metadata request below has an item
    // whose source agrees with the source of the request.
    auto item = [](const std::shared_ptr<VNKContentSource>& source) {
        auto metadata = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/library/metadata/1" type="movie"/>)");
        metadata->setContentSource(source);
        return metadata;
    };
    // These makers are handed to the factory in place of ones that build working evaluators, and
    // each returns a differently labelled recorder. The live maker takes one argument and the
    // other two take two.
    VNKPlayRequestEvaluatorFactory::Makers makers;
    makers.liveChannel = [](auto&) { return std::make_shared<RecordingEvaluator>("live"); };
    makers.metadata = [](auto&, auto&) { return std::make_shared<RecordingEvaluator>("metadata"); };
    makers.contentController = [](auto&, auto&) { return std::make_shared<RecordingEvaluator>("controller"); };
    auto factory = vn::make<VNKPlayRequestEvaluatorFactory>(nullptr, nullptr, makers);
    auto container = VNKContainer::create();
    // The first two rows use the same request class and differ only in their source, which is what
    // separates "metadata" from "live". The empty kind in the last row means that no recorder is
    // expected.
    struct Case {
        std::shared_ptr<VNKPlayRequest> request;
        std::string kind;
    } cases[] = {
        {vn::make<VNKMetadataPlayRequest>(library, container, item(library), nullptr), "metadata"},
        {vn::make<VNKMetadataPlayRequest>(live, container, item(live), nullptr), "live"},
        {vn::make<VNKContentControllerPlayRequest>(library, vn::make<VNKPathBrowseController>(library, "/library/sections/1/all"), nullptr),
         "controller"},
        {vn::make<VNKRestorePlayQueuePlayRequest>(library, VNKContentTypeVideo, "12", nullptr), ""},
    };
    for (const auto& c : cases) {
        // The cast yields null when the factory returns null, and the comparison below then sees
        // an empty string instead of dereferencing it.
        auto evaluator = std::dynamic_pointer_cast<RecordingEvaluator>(factory->evaluatorForPlayRequest(c.request));
        EXPECT_EQ(evaluator ? evaluator->kind : "", c.kind) << c.request->className();
    }
    // A count of one shows that the restore request was reported and that the three recognised
    // requests did not log the same message. The text stops after the class name, so whatever
    // follows it is left open.
    EXPECT_EQ(log.count("Unknown type of play request <VNKRestorePlayQueuePlayRequest"), 1u);
    // Browsing a path says nothing about what kind of content will come back, so this request
    // reports the unknown type.
    EXPECT_EQ(
        vn::make<VNKContentControllerPlayRequest>(library, vn::make<VNKPathBrowseController>(library, "/library/sections/1/all"), nullptr)
            ->contentType(),
        VNKContentTypeUnknown);
}

// A capability that the XML does not mention counts as allowed; only an explicit "0" turns it off
// in these rows.
TEST(PlayQueueContainer, CapabilityFlagsAndStationValues) {
    struct Case {
        std::string attributes;
        bool shuffle, repeat, seek, skipPrevious;
        // A missing stationSkipsPerHour reads as UINT64_MAX, which keeps "no limit given" apart
        // from an explicit 0, where no skips are left at all.
        uint64_t skips;
    } cases[] = {
        {"", true, true, true, true, UINT64_MAX},
        {R"(allowShuffle="0" allowRepeat="0" allowSeek="0" allowSkipPrevious="0" stationSkipsPerHour="0")", false, false, false, false, 0},
        {R"(allowSkipPrevious="1" stationSkipsPerHour="6")", true, true, true, true, 6},
    };
    for (const auto& c : cases) {
        // The attributes of the row are spliced into the opening tag behind those that stay the
        // same, so the station title and the shuffled flag must read alike in each row.
        auto container = VNKModel::modelWithXMLString<VNKPlayQueueContainer>(
            "<MediaContainer playQueueID=\"7\" playQueueShuffled=\"1\" playQueuePlaylistID=\"5\" stationTitle=\"Radio\" " + c.attributes +
            R"(><Directory playQueueItemID="1" key="/a" title="A"/><Track playQueueItemID="2" key="/b"/></MediaContainer>)");
        // Parsing has to succeed before the checks below dereference the container, hence an
        // assertion that ends the test.
        ASSERT_TRUE(container);
        EXPECT_EQ(container->allowShuffle(), c.shuffle) << c.attributes;
        EXPECT_EQ(container->allowRepeat(), c.repeat) << c.attributes;
        EXPECT_EQ(container->allowSeek(), c.seek) << c.attributes;
        EXPECT_EQ(container->allowSkipPrevious(), c.skipPrevious) << c.attributes;
        EXPECT_EQ(container->stationSkipsPerHour(), c.skips) << c.attributes;
        EXPECT_EQ(container->stationTitle, "Radio");
        EXPECT_TRUE(container->playQueueShuffled);
        ASSERT_EQ(container->entries().size(), 2u) << "every child element is an entry, a Directory too";
        EXPECT_EQ(container->entries()[0]->playQueueItemID(), "1");
    }
}

// Two entries with the same key and title are still different when their item identifiers differ,
// which lets one item stand in a queue twice. If one side has no identifier, the comparison falls
// back on the rest, and a different key then makes them unequal.
TEST(PlayQueueContainer, EntriesAreToldApartByTheirItemIdentifier) {
    auto entry = [](const char* xml) { return VNKModel::modelWithXMLString<VNKPlayQueueMetadata>(xml); };
    auto a = entry(R"(<Video key="/k" title="T" playQueueItemID="1"/>)");
    auto b = entry(R"(<Video key="/k" title="T" playQueueItemID="2"/>)");
    auto bare = entry(R"(<Video key="/k" title="T"/>)");
    EXPECT_FALSE(a->isEqualToMetadata(*b));
    EXPECT_TRUE(bare->isEqualToMetadata(*a));
    EXPECT_TRUE(a->isEqualToMetadata(*bare));
    EXPECT_FALSE(bare->isEqualToMetadata(*entry(R"(<Video key="/other" title="T"/>)")));
}

// A strategy whose window, current entry, count and repeat the test sets, as a server's queue
// that can be shuffled and edited and has no version yet.
struct StubStrategy : StubQueueStrategy {
    // The fields are inherited, so they are assigned in the body; a member initializer list could
    // not name them.
    StubStrategy() {
        total = 0;
        versionValue = NotFound;
        editable = true;
        virtualQueue = false;
    }
};

// Key, title and item identifier all derive from the number: entry(2) has the key
// "/library/metadata/2", the title "Item 2" and the identifier "2". Tests can therefore name an
// entry by its index.
VNKPlayQueueMetadataPtr entry(int i) {
    auto e = VNKModel::modelWithXMLString<VNKPlayQueueMetadata>("<Video key=\"/library/metadata/" + std::to_string(i) + "\" title=\"Item " +
                                                                std::to_string(i) + "\" playQueueItemID=\"" + std::to_string(i) + "\"/>");
    return e;
}

TEST(PlayQueue, NextAndPreviousOverRepeatModesAndPartialWindows) {
    struct Case {
        // Here count is how many entries are loaded and total is the length the strategy reports,
        // so 3 and 5 describe a window that covers part of the queue.
        int count, total, current, repeat;  // current -1: none; 99: an entry outside the window
        // Identifiers of the expected neighbours, empty where no object is returned. With repeat 2
        // and all three entries loaded, the entry after 2 is 0 and the one before 0 is 2.
        std::string next, previous;
        // The flags are not simply "the object is non-null". At index 0 of a partial window under
        // repeat 2, previousObject() is null but hasPreviousObject() is true, and the same holds
        // for a non-empty queue whose current entry is missing or outside the window.
        bool hasNext, hasPrevious;
    } cases[] = {
        {0, 0, -1, 0, "", "", false, false}, {3, 3, 1, 0, "2", "0", true, true},
        {3, 3, 2, 0, "", "1", false, true},  {3, 3, 2, 1, "", "1", false, true},  // repeat one navigates as none
        {3, 3, 2, 2, "0", "1", true, true},  {3, 3, 0, 2, "1", "2", true, true},
        {3, 5, 0, 2, "1", "", true, true},  // a partial window does not wrap backwards
        {3, 3, 0, 0, "1", "", true, false},  {3, 3, 99, 0, "", "", false, true},
        {3, 3, -1, 0, "", "", false, true},
    };
    for (const auto& c : cases) {
        auto queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        auto stub = std::make_shared<StubStrategy>();
        for (int i = 0; i < c.count; ++i) stub->entries.push_back(entry(i));
        stub->total = c.total;
        stub->repeatValue = c.repeat;
        // Entry 99 is a real object that is absent from the entries list. For -1 neither branch
        // runs and the current entry stays null.
        if (c.current == 99)
            stub->current = entry(99);
        else if (c.current >= 0)
            stub->current = stub->entries[size_t(c.current)];
        queue->setStrategy(stub);
        // An entry without an identifier would show as "?", so it cannot be mistaken for a missing
        // entry, which shows as an empty string.
        auto id = [](const VNKPlayQueueMetadataPtr& e) { return e ? e->playQueueItemID().value_or("?") : ""; };
        const std::string label = std::to_string(c.count) + "/" + std::to_string(c.total) + " at " + std::to_string(c.current) +
                                  " repeat " + std::to_string(c.repeat);
        EXPECT_EQ(id(queue->nextObject()), c.next) << label;
        EXPECT_EQ(id(queue->previousObject()), c.previous) << label;
        EXPECT_EQ(queue->hasNextObject(), c.hasNext) << label;
        EXPECT_EQ(queue->hasPreviousObject(), c.hasPrevious) << label;
        // Without a position in the window there is no index to split the entries at, so the index
        // is NotFound and both content lists are empty, even though three entries may be loaded.
        if (c.current < 0 || c.current == 99) {
            EXPECT_EQ(queue->currentIndex(), NotFound);
            EXPECT_TRUE(queue->nextContent().empty());
            EXPECT_TRUE(queue->previousContent().empty());
        }
    }
}

// The table lists only what is accepted, and comparing whole lists also proves the refusals. A
// clip fits both video and image queues, while "person" and "playlist" fit none of the three.
TEST(PlayQueue, EachKindOfQueueTakesItsOwnKindsOfItems) {
    const std::vector<std::string> kinds = {"movie", "show",  "season", "episode", "trailer",    "person",  "artist",
                                            "album", "track", "clip",   "photo",   "photoalbum", "playlist"};
    struct Case {
        int64_t contentType;
        std::vector<std::string> taken;
    } cases[] = {
        {VNKContentTypeVideo, {"movie", "show", "season", "episode", "trailer", "clip"}},
        {VNKContentTypeAudio, {"artist", "album", "track"}},
        {VNKContentTypeImage, {"clip", "photo", "photoalbum"}},
    };
    for (const auto& c : cases) {
        auto queue = vn::make<VNKPlayQueue>(c.contentType, nullptr, nullptr);
        std::vector<std::string> taken;
        // The element name is Video for every kind, so the type attribute alone makes the
        // difference. Accepted kinds are collected in the order of the kinds list, which the
        // expected lists must follow.
        for (const auto& kind : kinds)
            if (queue->metadataHasValidType(*VNKModel::modelWithXMLString<VNKMetadata>("<Video type=\"" + kind + "\"/>")))
                taken.push_back(kind);
        EXPECT_EQ(taken, c.taken) << c.contentType;
    }
}

// The queue consults its strategy at each call: the test changes the stub after setStrategy() and
// expects the new answers without setting it again.
TEST(PlayQueue, CapabilitiesComeFromTheContainerAndNoneWithout) {
    auto queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    EXPECT_FALSE(queue->canShuffle());
    EXPECT_FALSE(queue->canRepeat());
    EXPECT_FALSE(queue->allowSeek());
    auto stub = std::make_shared<StubStrategy>();
    queue->setStrategy(stub);
    EXPECT_FALSE(queue->allowSkipPrevious()) << "a strategy without a container";
    // Only the skip limit is given, so shuffle, repeat and skipping back are allowed by default,
    // and the limit of 6 alone makes the queue count as having skip limitations.
    stub->containerValue = VNKModel::modelWithXMLString<VNKPlayQueueContainer>(R"(<MediaContainer stationSkipsPerHour="6"/>)");
    EXPECT_TRUE(queue->canShuffle());
    // The container allowing it is not enough while the strategy cannot shuffle.
    stub->editable = false;
    EXPECT_FALSE(queue->canShuffle());
    stub->editable = true;
    EXPECT_TRUE(queue->canRepeat());
    EXPECT_TRUE(queue->allowSkipPrevious());
    EXPECT_TRUE(queue->hasStationSkipsLimitPerHour());
    EXPECT_TRUE(queue->hasSkipLimitations());
    // With no attributes at all there is no hourly limit and skipping back is allowed, so no
    // limitation remains.
    stub->containerValue = VNKModel::modelWithXMLString<VNKPlayQueueContainer>(R"(<MediaContainer/>)");
    EXPECT_FALSE(queue->hasSkipLimitations());
    EXPECT_FALSE(queue->isPlaylist());

    // The provider lives only inside this lambda while the group outlives it, so the lookups below
    // have to be answered from queues the group already holds.
    auto group = [] {
        struct Provider : VNKPlayQueueProvider {
            VNKPlayQueuePtr playQueueWithContentType(int64_t type) override {
                order.push_back(type);
                return vn::make<VNKPlayQueue>(type, nullptr, nullptr);
            }
            std::vector<int64_t> order;
        } provider;
        auto made = vn::make<VNKPlayQueueGroup>(provider);
        // All three queues are requested while the group is being constructed, once each and in
        // this order.
        EXPECT_EQ(provider.order, (std::vector<int64_t>{2, 3, 1}));
        return made;
    }();
    // Compares pointers: the lookup by type must return the very queue the accessor returns, not
    // another of the same type.
    EXPECT_EQ(group->playQueueWithContentType(1), group->videoPlayQueue());
    EXPECT_EQ(group->playQueueWithContentType(3)->contentType(), VNKContentTypeImage);
    // Type 0 has no queue in the group, and the lookup returns null rather than one of the three.
    EXPECT_FALSE(group->playQueueWithContentType(0));
}

TEST(PlayQueue, EveryOperationOfAQueueWithNothingLoadedCompletesAtOnceWithAnError) {
    using Operation = std::function<VNKPlayQueueTaskPtr(VNKPlayQueue&, VNKPlayQueueCompletion)>;
    const auto item = entry(1);
    // Wraps operations with different arguments in one signature, so that a single loop can hold
    // them all to the same contract. The remaining arguments are fixed here.
    const std::pair<const char*, Operation> operations[] = {
        {"add", [&](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.addPlayNextCompletionHandler(item, true, c); }},
        {"move", [&](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.moveAfterCompletionHandler(item, nullptr, c); }},
        {"remove", [&](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.removeCompletionHandler(item, c); }},
        {"clear", [](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.clearWithCompletionHandler(c); }},
        {"refresh", [](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.refreshWithCompletionHandler(c); }},
        {"previous page", [](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.loadPreviousPageWithCompletionHandler(c); }},
        {"next page", [](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.loadNextPageWithCompletionHandler(c); }},
        {"current", [&](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.setCurrentObjectWithCompletionHandler(item, c); }},
        {"shuffle", [](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.setShuffleWithCompletionHandler(true, c); }},
        {"repeat", [](VNKPlayQueue& q, VNKPlayQueueCompletion c) { return q.setRepeatNotifyingServerWithCompletionHandler(2, true, c); }},
    };
    // A queue that never had a strategy and one that lost it through reset() must behave alike.
    for (const bool wasReset : {false, true}) {
        for (const auto& [name, operation] : operations) {
            // A new queue for each operation keeps one call from influencing the next.
            auto queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
            if (wasReset) {
                queue->setStrategy(std::make_shared<StubStrategy>());
                queue->reset();
            }
            const std::string label = std::string(name) + (wasReset ? " after a reset" : " before the first load");
            int calls = 0;
            platform::ErrorPtr error;
            // The callback captures locals of this loop pass by reference, which works because the
            // completion has to run before the operation returns. It receives no task, only the
            // error.
            auto task = operation(*queue, [&](const VNKPlayQueueTaskPtr& t, const platform::ErrorPtr& e) {
                ++calls;
                error = e;
                EXPECT_FALSE(t) << label;
            });
            EXPECT_FALSE(task) << label;
            // Checked straight after the call, so a completion that came later, or came twice,
            // would fail here. The assertion on the error then guards the dereferences below.
            ASSERT_EQ(calls, 1) << label;
            ASSERT_TRUE(error) << label;
            EXPECT_EQ(error->domain(), VNKPlayQueueErrorDomain) << label;
            EXPECT_EQ(error->code(), VNKPlayQueueErrorNotLoaded) << label;
            // Without a completion nothing is there to tell, and nothing breaks.
            EXPECT_FALSE(operation(*queue, nullptr)) << label;
        }
    }
}

// Up Next runs from the selected entry through the last added one. With entry 0 selected and "1"
// last added it holds items 0 and 1, the selected one marked with ">", and items 2 and 3 make up
// the rest.
TEST(PlayQueue, DescriptionListsUpNextAndTheRestByteForByte) {
    auto queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    auto stub = std::make_shared<StubStrategy>();
    for (int i = 0; i < 4; ++i) stub->entries.push_back(entry(i));
    stub->current = stub->entries[0];
    stub->id = "7";
    stub->versionValue = 3;
    stub->lastAdded = "1";
    queue->setStrategy(stub);
    // The description starts with the address of the queue, which changes from run to run, so this
    // part is formatted at run time. The same prefix serves both checks because the queue is the
    // same.
    char head[64];
    std::snprintf(head, sizeof head, "<VNKPlayQueue: %p>", static_cast<const void*>(queue.get()));
    EXPECT_EQ(queue->description(), std::string(head) +
                                        "\n\nID: 7\nversion: 3\nselected item: 0\nlast added: 1\ntype: Audio"
                                        "\n\nUp Next (2 objects):\n> Item 0 (0)\n- Item 1 (1)\n"
                                        "\nPlay Queue (not including Up Next) (2 objects):\n- Item 2 (2)\n- Item 3 (3)\n\n");

    // With these values cleared, each prints as N/A and Up Next is empty. All four entries then
    // move to the second list, whose heading drops "(not including Up Next)". The type still reads
    // Audio because it belongs to the queue, not to the stub.
    stub->lastAdded.reset();
    stub->id.reset();
    stub->versionValue = NotFound;
    stub->current.reset();
    EXPECT_EQ(queue->description(), std::string(head) +
                                        "\n\nID: N/A\nversion: N/A\nselected item: N/A\nlast added: N/A\ntype: Audio"
                                        "\n\nUp Next (0 objects):\n(Empty)\n"
                                        "\nPlay Queue (4 objects):\n- Item 0 (0)\n- Item 1 (1)\n- Item 2 (2)\n- Item 3 (3)\n\n");
}

}  // namespace
}  // namespace vorn::test
