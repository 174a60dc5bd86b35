/*
 * Answers the upload engine's questions from plain public fields, so a test sets up a state by
 * assigning to them. One mutex guards those fields against the engine and the test using them from
 * different threads. The calls that answer through a block run it on the caller's thread before
 * they return, unless a hold flag makes them store it for the test to run. Blocks run with the
 * mutex released, so they may call back into the environment.
 */
#pragma once
// What an upload engine needs around it in a test: a scripted environment (account, owner,
// servers, settings, libraries, metrics), a transfer device whose connection points at a loopback
// FakeMediaServer, and the device manager the transfer manager asks.

#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::test {

// Each key reads as on, and an observer is dropped at once, so nobody hears of a change through
// this object.
struct UploadSettings : VNKDataTransferSettings {
    bool boolForKey(const std::string&) const override { return true; }
    void observeKey(const std::string&, std::weak_ptr<void>, std::function<void()>) override {}
};

class TestUploadEnvironment : public VNKCameraUploadEnvironment {
public:
    // Runs f under the lock and returns its result by value, copied before the lock is released.
    // The mutex is not recursive, so f must read fields directly: calling another locking method
    // from it would deadlock.
    template <class F>
    auto get(F f) const -> decltype(f()) {
        std::lock_guard g(m);
        return f();
    }

    bool isSignedIn() const override {
        return get([&] { return signedIn; });
    }
    bool owned() const override {
        return get([&] { return ownedFlag; });
    }
    bool ownedByCurrentUser() const override {
        // Both flags are needed: a test that sets ownedByMe alone still gets false here.
        return get([&] { return ownedFlag && ownedByMe; });
    }
    std::optional<std::string> ownerDisplayName() const override {
        return get([&] { return ownerName; });
    }
    // As the kit's ownership manager: a feature someone owns is not taken.
    void becomeOwner() override {
        std::lock_guard g(m);
        // The refusal is silent. With ownedFlag true and ownedByMe false, the call changes
        // nothing, and the caller can tell only by asking ownedByCurrentUser afterwards.
        if (ownedFlag || !signedIn) return;
        ownedFlag = ownedByMe = true;
        ownerName = "Me";
    }
    void resignOwner() override {
        std::lock_guard g(m);
        ownedFlag = ownedByMe = false;
        ownerName.reset();
    }
    VNKCameraUploadServerOpt selectedServer() const override {
        std::lock_guard g(m);
        // No selection and a selection whose identifier is missing from the map both give an empty
        // result.
        if (!selected) return std::nullopt;
        auto found = servers.find(*selected);
        return found == servers.end() ? std::nullopt : VNKCameraUploadServerOpt(found->second);
    }
    VNKCameraUploadServerOpt serverWithIdentifier(const std::string& identifier) const override {
        std::lock_guard g(m);
        auto found = servers.find(identifier);
        return found == servers.end() ? std::nullopt : VNKCameraUploadServerOpt(found->second);
    }
    bool playerIsPlaying() const override {
        return get([&] { return playing; });
    }
    bool playerIsPaused() const override {
        return get([&] { return paused; });
    }
    bool boolSetting(const std::string& key) const override {
        std::lock_guard g(m);
        auto found = settings.find(key);
        // A key that was never set reads as false, and looking it up does not add it.
        return found != settings.end() && found->second;
    }
    void setBoolSetting(const std::string& key, bool value) override {
        std::vector<std::function<void(bool)>> blocks;
        {
            std::lock_guard g(m);
            settings[key] = value;
            // Blocks are called even when the value is unchanged. An entry with an expired or
            // empty owner is skipped but stays in the list.
            for (auto& [k, owner, block] : observers)
                if (k == key && !owner.expired()) blocks.push_back(block);
        }
        // A block that reads a setting back locks m again, which would deadlock if this loop ran
        // inside the scope above.
        for (auto& block : blocks) block(value);
    }
    void observeBoolSetting(const std::string& key, std::weak_ptr<void> owner, std::function<void(bool)> block) override {
        std::lock_guard g(m);
        observers.emplace_back(key, std::move(owner), std::move(block));
    }
    void loadLibraries(const VNKCameraUploadServer& server, LibrariesCompletion completion) override {
        std::vector<VNKCameraUploadLibrary> list;
        {
            std::lock_guard g(m);
            // A held load answers when the test lets it go, with the list the test gives.
            if (holdLibraryLoads) {
                // The identifier is kept beside the block so that a test with several servers can
                // tell whose load it is answering.
                heldLibraryLoads.emplace_back(server.identifier, std::move(completion));
                return;
            }
            list = libraries;
        }
        completion(list, nullptr);
    }
    void loadAlbums(const VNKCameraUploadServer&, const VNKCameraUploadLibrary&, AlbumsCompletion completion) override {
        std::vector<VNKCameraUploadAlbum> list;
        {
            std::lock_guard g(m);
            // A held load keeps the engine Loading until the test lets it go (or never).
            if (holdAlbumLoads) {
                heldAlbumLoads.push_back(std::move(completion));
                return;
            }
            list = albums;
        }
        completion(list, nullptr);
    }
    // Reports success without adding to libraries, so a later load lists the new library only if
    // the test puts it there.
    void createPhotoLibrary(const VNKCameraUploadServer&, const std::string&, ErrorCompletion completion) override { completion(nullptr); }
    void setPhotoAutoTagging(const VNKCameraUploadServer&, const VNKCameraUploadLibrary&, bool, ErrorCompletion completion) override {
        completion(nullptr);
    }
    void submitMetricsEvent(const std::string& name, const platform::foundation::Dictionary& properties) override {
        std::lock_guard g(m);
        events.emplace_back(name, properties);
    }

    void addServer(VNKCameraUploadServer server, bool select = true) {
        std::lock_guard g(m);
        if (select) selected = server.identifier;
        // std::move is only a cast, so the identifier is still intact when it is read as the key;
        // the assignment then empties the parameter. Adding an identifier again replaces its
        // server.
        servers[server.identifier] = std::move(server);
    }
    // A test that touches the fields below while another thread may be using the environment must
    // hold this itself.
    mutable std::mutex m;
    bool signedIn = true;
    bool ownedFlag = false;
    bool ownedByMe = false;
    std::optional<std::string> ownerName;
    bool playing = false;
    bool paused = false;
    std::map<std::string, VNKCameraUploadServer> servers;
    std::optional<std::string> selected;
    std::map<std::string, bool> settings{{"includeVideos", true}, {"includeiCloudPhotos", true}};
    std::vector<std::tuple<std::string, std::weak_ptr<void>, std::function<void(bool)>>> observers;
    std::vector<VNKCameraUploadLibrary> libraries;
    std::vector<VNKCameraUploadAlbum> albums;
    bool holdLibraryLoads = false;
    std::vector<std::pair<std::string, LibrariesCompletion>> heldLibraryLoads;
    bool holdAlbumLoads = false;
    std::vector<AlbumsCompletion> heldAlbumLoads;
    std::vector<std::pair<std::string, platform::foundation::Dictionary>> events;
};

// The defaults repeat, so a test with two libraries must pass a different key and uuid for the
// second.
inline VNKCameraUploadLibrary photoLibrary(std::string key = "7", std::string uuid = "lib-uuid-7") {
    return VNKCameraUploadLibrary{std::move(key), std::move(uuid), "Photos", VNKCameraUploadPhotoLibraryType, 3};
}

}  // namespace vorn::test
