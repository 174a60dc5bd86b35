/*
 * Replaces the services an app launch asks the dependency container for, so that a test can see
 * what the launch did to them. TestKitAssemblies holds the definitions; most initializers pass one
 * shared KitRecord to a Recording class, whose overrides add a string such as
 * "serverManager.refresh" to it. The test keeps the same record and afterwards asks it for counts
 * and positions. Some facts are left in public fields instead, such as a delegate or the log level
 * at the server's start. Keys whose calls are of no interest get bare objects.
 */
#pragma once
// Recording fakes under every key the kit's launch and application controller ask for, as one
// container assembly. Calls land in one ordered record, so a test sees the launch's steps in the
// order they happened. Compose it in place of the kit's assemblies (a test delegate's
// kitAssemblies), with the app's requirements assembly after it.

#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/core/VNKAppController.h"
#include "kit/core/VNKAppCoreServices.h"
#include "kit/logging/VNKLogging.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/sync/VNKSyncEngineInterface.h"
#include "platform/di/Container.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kitfakes {

// The list that all recording objects of a test share. They may add to it from several threads,
// and the order is the one in which add() got the lock. Entries are not removed, so a position
// stays valid once returned.
class KitRecord {
public:
    void add(std::string call) {
        std::lock_guard g(m_);
        calls_.push_back(std::move(call));
    }
    // Hands out a copy, so a test can walk through it while other threads go on adding.
    std::vector<std::string> calls() const {
        std::lock_guard g(m_);
        return calls_;
    }
    // Compares whole strings: an entry "accountManager.setCloud:nil" is not counted for
    // "accountManager.setCloud".
    size_t count(const std::string& call) const {
        std::lock_guard g(m_);
        size_t n = 0;
        for (const auto& c : calls_) n += c == call;
        return n;
    }
    // Position of the first such call; calls().size() when none.
    size_t indexOf(const std::string& call) const {
        // With the entries "a", "b", "a" the answer is 0 for "a", 1 for "b" and 3 for "c". A call
        // that was not made therefore sorts behind all that were, so a test that one step came
        // before another should also check that the later one is there.
        std::lock_guard g(m_);
        for (size_t i = 0; i < calls_.size(); ++i) {
            if (calls_[i] == call) return i;
        }
        return calls_.size();
    }

private:
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

using KitRecordPtr = std::shared_ptr<KitRecord>;

// Carries nothing but its name, which RecordingWebServer gets back with a dynamic cast.
class RecordingHandler : public VNKWebRequestHandler {
public:
    explicit RecordingHandler(std::string name) : name(std::move(name)) {}
    std::string name;
};

// Notes which handlers are registered but does not keep them, so it has no part in how long they
// live.
class RecordingWebServer : public platform::runtime::Object, public VNKWebRequestHandlerHost {
public:
    explicit RecordingWebServer(KitRecordPtr record) : record_(std::move(record)) {}
    void addRequestHandler(std::shared_ptr<VNKWebRequestHandler> handler) override {
        auto named = std::dynamic_pointer_cast<RecordingHandler>(handler);
        // The cast gives null both for a null handler and for one of another type, so the handler
        // itself is tested to tell them apart. The entry ends in the name, as in
        // "webServer.addRequestHandler:syncEventManager", in "?" for another type, or in "nil".
        record_->add("webServer.addRequestHandler:" + (named ? named->name : std::string(handler ? "?" : "nil")));
    }

private:
    KitRecordPtr record_;
};

class RecordingAccountManager : public platform::runtime::Object, public VNKAppAccountManager {
public:
    explicit RecordingAccountManager(KitRecordPtr record) : record_(std::move(record)) {}
    void setCloud(std::shared_ptr<platform::runtime::Object> cloud) override {
        record_->add(std::string("accountManager.setCloud:") + (cloud ? "cloud" : "nil"));
    }
    // The completion is not called, so code that goes on only from there stops at this point.
    void refreshAccountDataWithCompletionHandler(VNKErrorCompletion) override { record_->add("accountManager.refreshAccountData"); }
    // Leaves no entry; a test looks at the field instead. The pointer is weak, so it has to be
    // locked, and gives null once the delegate's owner has let go of it.
    void setManagerDelegate(std::weak_ptr<VNKAccountManagerDelegate> d) override { delegate = std::move(d); }
    std::weak_ptr<VNKAccountManagerDelegate> delegate;

private:
    KitRecordPtr record_;
};

// A refresh finds nothing and tells nobody. A test that wants the launch to hear of a device calls
// the stored delegate itself.
class RecordingServerManager : public platform::runtime::Object, public VNKAppServerManager {
public:
    explicit RecordingServerManager(KitRecordPtr record) : record_(std::move(record)) {}
    void refresh() override { record_->add("serverManager.refresh"); }
    void setManagerDelegate(std::weak_ptr<VNKDeviceManagerDelegate> d) override { delegate = std::move(d); }
    std::weak_ptr<VNKDeviceManagerDelegate> delegate;

private:
    KitRecordPtr record_;
};

// As in the account manager, the completion handler is dropped without a call.
class RecordingFriendManager : public platform::runtime::Object, public VNKAppFriendManager {
public:
    explicit RecordingFriendManager(KitRecordPtr record) : record_(std::move(record)) {}
    void updateWithCompletionHandler(VNKErrorCompletion) override { record_->add("friendManager.update"); }

private:
    KitRecordPtr record_;
};

class RecordingStorageProvider : public platform::runtime::Object, public VNKAppStorageProvider {
public:
    explicit RecordingStorageProvider(KitRecordPtr record) : record_(std::move(record)) {}
    void setAccountController(std::shared_ptr<VNKAccountController> controller) override {
        // Stored before the entry is added: a thread that finds the entry has gone through the
        // record's lock and so sees the controller too.
        accountController = controller;
        record_->add("storageProvider.setAccountController");
    }
    std::shared_ptr<VNKAccountController> accountController;

private:
    KitRecordPtr record_;
};

// Notes only whether a server manager was passed, not which one, and keeps no hold on it.
class RecordingLibraryManager : public VNKLibraryManager {
public:
    explicit RecordingLibraryManager(KitRecordPtr record) : record_(std::move(record)) {}
    void setServerManager(std::shared_ptr<platform::runtime::Object> serverManager) override {
        record_->add(std::string("libraryManager.setServerManager:") + (serverManager ? "serverManager" : "nil"));
    }

private:
    KitRecordPtr record_;
};

// Answers null to both questions, so code that asks it for an account takes its path for having
// none.
class FakeAccountController : public VNKAccountController {
public:
    std::shared_ptr<VNKAccount> account() const override { return nullptr; }
    std::shared_ptr<VNKAccountManager> accountManager() const override { return nullptr; }
};

// Has no behaviour. What counts is its identity: the pointer from localPlayer() can be compared
// with the player field of a helper.
class FakeLocalPlayer : public platform::runtime::Object {};

class RecordingPlayerManager : public VNKAppPlayerManager {
public:
    explicit RecordingPlayerManager(KitRecordPtr record) : record_(std::move(record)) {}
    // Gives out the one player made together with this object, so helpers created at different
    // moments share it unless a test swaps the field.
    std::shared_ptr<platform::runtime::Object> localPlayer() override { return player; }
    void refresh() override { record_->add("playerManager.refresh"); }
    std::shared_ptr<platform::runtime::Object> player = std::make_shared<FakeLocalPlayer>();

private:
    KitRecordPtr record_;
};

// One of the three per-player helpers, with the player it was made for.
class RecordingPlayerHelper : public VNKRemoteControlEventResponder {
public:
    // Being made is itself an event here. The constructor adds the name, which is the container
    // key, so the record shows at which point of the launch each helper came into being.
    RecordingPlayerHelper(KitRecordPtr record, std::string name, std::shared_ptr<platform::runtime::Object> player)
        : player(std::move(player)), record_(std::move(record)), name_(std::move(name)) {
        // Uses the members, since the parameters of the same meaning have been moved from by now.
        record_->add(name_);
    }
    void remoteControlReceivedWithEvent(const platform::av::RemoteControlEvent& event) override {
        // The subtype is written as its number. As the name ends in a colon of its own, a subtype
        // of 100 may read "nowPlayingManagerWithPlayer:.event:100".
        record_->add(name_ + ".event:" + std::to_string(int64_t(event.subtype)));
    }
    std::shared_ptr<platform::runtime::Object> player;

private:
    KitRecordPtr record_;
    std::string name_;
};

// Acts as a server that is up from the moment start() is called, though it opens no socket:
// nothing answers on the port it names.
class RecordingEmbeddedServerManager : public platform::runtime::Object, public VNKAppEmbeddedServerManager {
public:
    explicit RecordingEmbeddedServerManager(KitRecordPtr record) : record_(std::move(record)) {}
    void start() override {
        record_->add("embeddedServerManager.start");
        // Sampled at this moment because the level belongs to the whole process, and a look after
        // the launch would also show later changes. It stays -1 as long as start() has not run.
        logLevelAtStart = VNKLogging::logLevel();
        // Set last, so a thread that sees running as true also sees the level stored above.
        running = true;
    }
    int64_t port() const override { return running ? 32500 : 0; }
    std::atomic<bool> running{false};
    // The kit's log level when the first step after the verbose-logging observation ran.
    std::atomic<int32_t> logLevelAtStart{-1};

private:
    KitRecordPtr record_;
};

// Leaves an entry and drops the completion handler without calling it.
class RecordingSyncListManager : public VNKSyncListManager {
public:
    explicit RecordingSyncListManager(KitRecordPtr record) : record_(std::move(record)) {}
    void refreshWithCompletionHandler(std::function<void(platform::ErrorPtr)>) override { record_->add("syncListManager.refresh"); }

private:
    KitRecordPtr record_;
};

class RecordingSyncEngine : public VNKSyncEngine {
public:
    // The record is copied and not moved into record_, because the list manager made next needs it
    // too. Both write to the same record, so "syncEngine.sync" and "syncListManager.refresh" stand
    // in the order they happened.
    explicit RecordingSyncEngine(KitRecordPtr record) : record_(record), lists_(std::make_shared<RecordingSyncListManager>(record)) {}
    void sync() override { record_->add("syncEngine.sync"); }
    std::shared_ptr<VNKSyncListManager> listManager() override { return lists_; }

private:
    KitRecordPtr record_;
    std::shared_ptr<VNKSyncListManager> lists_;
};

// Reports the result the test sets, at once.
class RecordingCameraUploadEngine : public VNKCameraUploadEngine {
public:
    explicit RecordingCameraUploadEngine(KitRecordPtr record) : record_(std::move(record)) {}
    void uploadWithBackgroundCompletionHandler(std::function<void(int64_t)> completion) override {
        record_->add("cameraUploadEngine.upload");
        // Runs on the caller's thread before the upload call returns, so the caller must not hold
        // a lock that its completion takes. An empty function is accepted.
        if (completion) completion(result);
    }
    // Read at the time of the upload, so a test sets it beforehand.
    std::atomic<int64_t> result{1};

private:
    KitRecordPtr record_;
};

// Records the launch's version recording and records the version for real.
class RecordingAppVersionRecorder : public VNKAppVersionRecorder {
public:
    explicit RecordingAppVersionRecorder(KitRecordPtr record) : record_(std::move(record)) {}
    void recordVersion() override {
        // Added before the base class does its work, so the entry marks that recording began, not
        // that it succeeded.
        record_->add("appVersionRecorder.recordVersion");
        VNKAppVersionRecorder::recordVersion();
    }

private:
    KitRecordPtr record_;
};

// Must live as long as the container may still make "appInfo" or "vornMediaServerManager", because
// those two initializers read this object's fields. The recording ones hold the record by its
// shared pointer and don't need this object.
class TestKitAssemblies : public platform::di::Assembly {
public:
    // Pass a record to share it with other fakes; without one each assembly starts its own.
    explicit TestKitAssemblies(KitRecordPtr record = std::make_shared<KitRecord>()) : record(std::move(record)) {}
    std::string assemblyName() const override { return "TestKitAssemblies"; }

    // To be exchanged only before registerDefinitions() runs, since the initializers copy the
    // pointer there and would go on writing to the old record.
    KitRecordPtr record;
    std::atomic<int> vornMediaServerManagerAttempts{0};
    // Whether the embedded-server starter can be made.
    std::atomic<bool> starterFails{false};
    // Looked up when the initializer runs, so a test can put other values here after registration,
    // up to that moment.
    std::shared_ptr<VNKAppInfo> appInfo = std::make_shared<VNKAppInfo>("Vorn", "8.0", "iOS", "16.1");

    void registerDefinitions(platform::di::Registry& r) override {
        using platform::di::Container;
        using platform::di::Scope;
        auto rec = record;
        r.define<VNKAppInfo>("appInfo").scope(Scope::Singleton).initializer([this](Container&) { return appInfo; });
        r.define<VNKDeviceComponentFactory>("deviceComponentFactory").scope(Scope::Singleton).initializer([](Container&) {
            return std::make_shared<VNKDeviceComponentFactory>(nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        // Being non-null is enough: given this object, the account manager records
        // "accountManager.setCloud:cloud" instead of the "nil" form.
        r.define<platform::runtime::Object>("cloud").scope(Scope::Singleton).initializer([](Container&) {
            return std::make_shared<platform::runtime::Object>();
        });
        // Without a cloud it never asks for features: the test sets them.
        r.define<VNKRemoteFeatureManager>("remoteFeatureManager").scope(Scope::Singleton).initializer([](Container&) {
            return vn::make<VNKRemoteFeatureManager>(nullptr, nullptr);
        });
        // Defined under the base type Object, like several managers below. Code that wants the
        // narrower interface can reach it with a dynamic cast, which works because the recording
        // class derives from both.
        r.define<platform::runtime::Object>("accountManager").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingAccountManager>(rec);
        });
        r.define<platform::runtime::Object>("serverManager").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingServerManager>(rec);
        });
        r.define<platform::runtime::Object>("friendManager").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingFriendManager>(rec);
        });
        r.define<VNKLibraryManager>("libraryManager").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingLibraryManager>(rec);
        });
        r.define<platform::runtime::Object>("storageProvider").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingStorageProvider>(rec);
        });
        // Prototype scope, so separate requests may get separate objects. They have no state, so
        // all of them answer alike.
        r.define<VNKAccountController>("accountController").scope(Scope::Prototype).initializer([](Container&) {
            return std::make_shared<FakeAccountController>();
        });
        // The initializer counts before it decides, so an attempt that yields null is counted as
        // well. Its return type is spelled out because one branch returns nullptr and the other a
        // shared pointer, from which no common type can be deduced.
        r.define<platform::runtime::Object>("vornMediaServerManager")
            .scope(Scope::Singleton)
            .initializer([this](Container&) -> std::shared_ptr<platform::runtime::Object> {
                ++vornMediaServerManagerAttempts;
                if (starterFails) return nullptr;
                return std::make_shared<platform::runtime::Object>();
            });
        // The real controller, put together from this same container, so the collaborators it
        // resolves by these keys are the fakes.
        r.define<VNKAppController>("appController").scope(Scope::Singleton).initializer([](Container& c) {
            return VNKAppControllerFromContainer(c);
        });
        r.define<platform::runtime::Object>("webServer").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingWebServer>(rec);
        });
        r.define<VNKAppPlayerManager>("playerManager").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingPlayerManager>(rec);
        });
        for (const char* key : {"nanoServerRequestHandler", "resourcePublisher", "serverProxyRequestHandler", "cameraRollRequestHandler",
                                "syncEventManager"}) {
            // The lambda gets its own copy, as it runs after the loop has moved on. The name in
            // the record is thus the container key.
            std::string name = key;
            r.define<VNKWebRequestHandler>(key).scope(Scope::Singleton).initializer([name](Container&) {
                return std::make_shared<RecordingHandler>(name);
            });
        }
        for (const char* key :
             {"interruptionListenerWithPlayer:", "nowPlayingManagerWithPlayer:", "remoteControlEventResponderWithPlayer:"}) {
            std::string name = key;
            r.define<VNKRemoteControlEventResponder>(key).initializerWithArguments(
                [rec, name](Container&, const platform::di::Arguments& a) {
                    // The player comes from the request's first argument. A request without
                    // arguments gets a helper with a null player instead of a read past the end.
                    return std::make_shared<RecordingPlayerHelper>(rec, name, a.empty() ? nullptr : a[0].object());
                });
        }
        r.define<VNKAppVersionRecorder>("appVersionRecorder").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingAppVersionRecorder>(rec);
        });
        r.define<platform::runtime::Object>("embeddedServerManager").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingEmbeddedServerManager>(rec);
        });
        r.define<VNKSyncEngine>("syncEngine").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingSyncEngine>(rec);
        });
        r.define<VNKCameraUploadEngine>("cameraUploadEngine").scope(Scope::Singleton).initializer([rec](Container&) {
            return std::make_shared<RecordingCameraUploadEngine>(rec);
        });
        // These keys only have to resolve. Each gets a bare object of its own, and nothing done
        // with it is recorded.
        for (const char* key :
             {"appSessionManager", "appSettings", "playerBackgroundTaskManager", "reachabilityManager", "metricsEngine"}) {
            r.define<platform::runtime::Object>(key).scope(Scope::Singleton).initializer([](Container&) {
                return std::make_shared<platform::runtime::Object>();
            });
        }
    }
};

}  // namespace kitfakes
