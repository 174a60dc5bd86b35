/*
 * Checks how the camera upload engine, its kit environment and the album load behave against fake
 * media servers on the loopback address. The fixture builds the real chain by hand: a server
 * manager, then the environment over it, then an engine that takes both the environment and a
 * storage manager. Work hops between schedulers and the main run loop, so the tests pump that loop
 * until a callback has fired or let everything settle before they look at a result. The album load
 * is tested on its own, with its delegate methods called directly and no server at all.
 */
#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "kit/content/VNKLibraryListController.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/servermanager/VNKServerManager.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>

namespace camera_upload_kit_environment_test {

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;

// The engine over the kit's own server manager, as the container builds it.
class CameraUploadKitEnvironmentTest : public ServerTest {
protected:
    // Takes the objects down from the top: pending work runs while engine, environment and manager
    // all still exist, then the engine goes before the environment it was created over. The empty
    // block on the save scheduler comes last, so saves that the teardown itself queued are dealt
    // with before the members and the base fixture are destroyed. The null checks matter because a
    // test may make no engine, or stop at a failed assertion before the manager exists.
    ~CameraUploadKitEnvironmentTest() override {
        if (engine) settle();
        engine.reset();
        environment.reset();
        if (manager) manager->saveScheduler()->scheduleSync([] {});
    }
    // One pass is not enough, since a block on one scheduler can queue work on another or on the
    // main loop. Each round drains the upload scheduler, then the storage scheduler, then gives
    // the main loop 20 ms, so four rounds follow a chain of several hops and spend about 80 ms in
    // the loop.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            if (engine) engine->uploadScheduler()->sync([] {});
            if (files) files->scheduler()->sync([] {});
            platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(20));
        }
    }
    // Reads the file on disk and not the engine's copy, so it shows what a new start would find.
    // The empty block first lets saves already queued on the storage scheduler finish. A missing
    // library entry gives "(none)", which a failed comparison shows apart from a wrong or empty
    // uuid.
    std::string storedLibraryUUID() {
        files->scheduler()->sync([] {});
        auto info = VNKCameraUploadStorageManager::readInfo(files->pathForServerWithIdentifier("server-1"));
        const auto* library = info.objectForKey("library").dictionary();
        return library ? library->objectForKey("uuid").stringValue() : std::string("(none)");
    }

    FakeMediaServer service;
    std::shared_ptr<VNKServerManager> manager;
    std::shared_ptr<VNKCameraUploadStorageManager> files;
    std::shared_ptr<VNKCameraUploadKitEnvironment> environment;
    std::shared_ptr<VNKCameraUploadEngine> engine;
};

// Camera upload is off and the server was selected before the engine was made (its selection has
// been announced already): the engine must still hold that server's saved choices, or the next
// save (every end of a run, the app's termination among them) writes empty ones over them.
TEST_F(CameraUploadKitEnvironmentTest, AServerSelectedBeforeTheEngineIsMadeKeepsItsSavedChoices) {
    manager = vn::make<VNKServerManager>(
        "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
        std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
    auto descriptor = std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    manager->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", service.port(), service.secure()), descriptor);
    auto device = manager->deviceWithIdentifier("server-1");
    ASSERT_TRUE(device);
    bool selected = false;
    manager->selectDevice(device, VNKDeviceSelectionReason::Picker, [&] { selected = true; });
    ASSERT_TRUE(pumpUntil([&] { return selected; }));
    // The selection callback may run before the announcement has been delivered. These 50 ms let
    // the announcement pass while no engine is listening, which is the situation under test.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(manager->selectedServer());

    files = VNKCameraUploadStorageManager::createInDirectory(root + "/CameraUpload");
    // The saved choices go in before the engine exists, so the uuid "saved-uuid" can reach the
    // engine only by being read from storage.
    const VNKCameraUploadLibrary library{"9", "saved-uuid", "Holiday", VNKCameraUploadPhotoLibraryType, 4};
    Dictionary saved;
    saved.setObjectForKey(Value(library.encode()), "library");
    saved.setObjectForKey(Value(platform::foundation::Array{Value(std::string("P9"))}), "uploadedAssetIds");
    files->saveStorageInfoForServer(saved, "server-1");
    ASSERT_TRUE(files->hasStorageInfoForServer("server-1"));

    VNKCameraUploadKitEnvironment::Collaborators k;
    k.serverManager = manager;
    environment = VNKCameraUploadKitEnvironment::create(std::move(k));
    engine = VNKCameraUploadEngine::create(environment, nullptr, nullptr, files);
    // The engine needs the environment at creation, so the link back to the engine can only be
    // made afterwards.
    environment->attachEngine(engine);
    settle();
    ASSERT_FALSE(engine->isEnabled());
    auto held = engine->library();
    EXPECT_TRUE(held && held->uuid == "saved-uuid");
    // Ending a run makes the engine save what it holds. Checking the file afterwards catches an
    // engine that writes empty choices over the stored ones.
    engine->endUpload();
    settle();
    EXPECT_EQ(storedLibraryUUID(), "saved-uuid");

    // A late announcement of the same selection leaves the choices as they are.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKDeviceManagerSelectedDeviceDidChange, manager, Dictionary());
    settle();
    held = engine->library();
    EXPECT_TRUE(held && held->uuid == "saved-uuid");
    EXPECT_EQ(storedLibraryUUID(), "saved-uuid");
}

// The albums and the tagging switch of a library are asked of the list that loaded it. With a
// second server, the library manager's list is whichever server answered last; a list made afresh
// for each call starts from that one and does not know this server's library.
TEST_F(CameraUploadKitEnvironmentTest, ALibraryLoadedFromOneServerStaysKnownWhileAnotherServerListsItsOwn) {
    struct Lists : VNKLibraryListControllerProvider {
        std::shared_ptr<VNKLibraryListController> libraryListControllerWithContentSource(
            const std::shared_ptr<VNKContentSource>& source) override {
            // Each call gives a new controller, but all of them share the one library manager
            // below. That sharing is what lets a listing of one server affect a controller made
            // later for the other.
            return vn::make<VNKLibraryListController>(libraries, source);
        }
        std::shared_ptr<VNKLibraryManager> libraries = vn::make<VNKLibraryManager>();
    };
    FakeMediaServer attic{std::nullopt, "server-2"};
    service.script("/library/sections",
                   ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="3" uuid="u-photos" title="Photos" type="photo"/>)"
                                       R"(</MediaContainer>)"));
    service.script("/library/sections/3/all",
                   ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory ratingKey="50" key="/library/metadata/50/children")"
                                       R"( title="Trip" type="photo"/></MediaContainer>)"));
    attic.script("/library/sections",
                 ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="7" uuid="u-music" title="Music" type="artist"/>)"
                                     R"(</MediaContainer>)"));
    manager = vn::make<VNKServerManager>(
        "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
        std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
    // Both servers belong to the same manager and differ by identifier, which also serves as the
    // display name.
    for (auto* fake : {&service, &attic}) {
        const std::string identifier = fake->machineIdentifier();
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        manager->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", fake->port(), fake->secure()), descriptor);
    }
    auto lists = std::make_shared<Lists>();
    VNKCameraUploadKitEnvironment::Collaborators k;
    k.serverManager = manager;
    k.libraryListControllers = lists;
    environment = VNKCameraUploadKitEnvironment::create(std::move(k));
    auto den = environment->serverWithIdentifier(service.machineIdentifier());
    auto other = std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier("server-2"));
    ASSERT_TRUE(den && other);
    ASSERT_FALSE(activate(std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier(service.machineIdentifier()))));
    ASSERT_FALSE(activate(other));

    // The optional tells "not answered yet" from "answered with no libraries", so an empty answer
    // ends the wait and fails at the size check, with the error's text if there is one.
    std::optional<std::vector<VNKCameraUploadLibrary>> loaded;
    platform::ErrorPtr listError;
    environment->loadLibraries(*den, [&](std::vector<VNKCameraUploadLibrary> libraries, platform::ErrorPtr error) {
        loaded = libraries;
        listError = error;
    });
    ASSERT_TRUE(pumpUntil([&] { return loaded.has_value(); }));
    ASSERT_EQ(loaded->size(), 1u) << (listError ? listError->description() : "");
    const VNKCameraUploadLibrary library = loaded->front();

    // The other server turns reachable and the manager lists its sections.
    bool refreshed = false;
    // From here the shared manager last listed the second server, whose only section is "u-music"
    // with key 7. The library loaded above has key 3 and is unknown to that list, so the two calls
    // below succeed only if the environment still uses the controller that loaded it.
    lists->libraries->refreshLibrariesForContentSource(other->defaultContentSource(), [&](const auto&, const auto&) { refreshed = true; });
    ASSERT_TRUE(pumpUntil([&] { return refreshed; }));

    struct Albums {
        bool answered = false;
        std::vector<VNKCameraUploadAlbum> albums;
        platform::ErrorPtr error;
    } albums;
    environment->loadAlbums(*den, library, [&](std::vector<VNKCameraUploadAlbum> found, platform::ErrorPtr error) {
        albums = {true, std::move(found), std::move(error)};
    });
    ASSERT_TRUE(pumpUntil([&] { return albums.answered; }));
    EXPECT_FALSE(albums.error) << albums.error->description();
    ASSERT_EQ(albums.albums.size(), 1u);
    EXPECT_EQ(albums.albums.front().title, "Trip");

    // Two levels of empty: no value means no answer yet, while a value holding a null pointer
    // means the change succeeded.
    std::optional<platform::ErrorPtr> tagged;
    environment->setPhotoAutoTagging(*den, library, true, [&](const platform::ErrorPtr& error) { tagged = error; });
    ASSERT_TRUE(pumpUntil([&] { return tagged.has_value(); }));
    EXPECT_FALSE(*tagged) << (*tagged)->description();
    // The request must carry the key of the loaded library, 3, and go once to the server that owns
    // it. The zero for the other server shows that the call was not sent to whichever one was
    // listed last.
    EXPECT_EQ(countOf(service, "/library/sections/3/prefs"), 1u);
    EXPECT_EQ(countOf(attic, "/library/sections/3/prefs"), 0u);
}

// Only a load that brought the library's top level answers with albums. One that was cancelled,
// or whose controller could make no request, learned nothing: an empty list for it would read as
// "the server has no albums".
TEST(CameraUploadAlbumLoad, OnlyALoadThatBroughtTheContentAnswersWithAlbums) {
    struct Answer {
        bool answered = false;
        std::vector<VNKCameraUploadAlbum> albums;
        platform::ErrorPtr error;
    };
    // Builds a load with its callback, controller and delegate in place before the action runs, so
    // even an answer given at once is caught. The callback shares ownership of the answer and can
    // therefore still write to it safely after this function has returned its copy. The 10 ms of
    // main loop are for answers that arrive later than the call.
    auto answerOf = [](const std::function<void(VNKCameraUploadAlbumLoad&, VNKPathBrowseController&)>& act) {
        auto answer = std::make_shared<Answer>();
        auto load = std::make_shared<VNKCameraUploadAlbumLoad>();
        load->setDone([answer](std::vector<VNKCameraUploadAlbum> albums, platform::ErrorPtr error) {
            answer->answered = true;
            answer->albums = std::move(albums);
            answer->error = std::move(error);
        });
        // No content source: the controller cannot ask anything.
        load->controller = vn::make<VNKPathBrowseController>(nullptr, "/library/sections/7/all");
        load->controller->setPagingEnabled(false);
        load->controller->setDelegate(load);
        act(*load, *load->controller);
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(10));
        return *answer;
    };

    auto cancelled =
        answerOf([](VNKCameraUploadAlbumLoad& load, VNKPathBrowseController& c) { load.contentControllerDidCancelLoadingContent(c); });
    ASSERT_TRUE(cancelled.answered);
    EXPECT_TRUE(VNKCameraUploadLoadWasCancelled(cancelled.error));

    // With no source the load must still answer, and with an error that does not count as a
    // cancellation, so that a caller can tell a failure from a load somebody stopped.
    auto unasked = answerOf([](VNKCameraUploadAlbumLoad&, VNKPathBrowseController& c) { c.loadContent(); });
    ASSERT_TRUE(unasked.answered);
    ASSERT_TRUE(unasked.error);
    EXPECT_FALSE(VNKCameraUploadLoadWasCancelled(unasked.error));

    // Once answered, a later call of the controller changes nothing.
    auto twice = answerOf([](VNKCameraUploadAlbumLoad& load, VNKPathBrowseController& c) {
        // The callback overwrites the whole answer each time. If the second call got through, its
        // null error would replace the cancellation and the check below would fail.
        load.contentControllerDidCancelLoadingContent(c);
        load.contentControllerDidStopLoadingContentWithError(c, nullptr);
    });
    EXPECT_TRUE(VNKCameraUploadLoadWasCancelled(twice.error));
}

}  // namespace camera_upload_kit_environment_test
