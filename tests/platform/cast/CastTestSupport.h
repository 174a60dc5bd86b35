/*
 * Lets a test drive the cast layer without a real receiver and check what it reports as a list of
 * short strings. The fixture puts a manual clock and the simulated network in place before the
 * test body runs. Its helpers start an operation and then call settle(), because results arrive
 * through the main run loop. The recorders append in order of arrival, so a test can compare a
 * whole list or look for one entry.
 */
#pragma once
// A simulated cast network on a manual clock, and recorders for what the cast layer reports.

#include "platform/base/Clock.h"
#include "platform/cast/CastChannel.h"
#include "platform/cast/DeviceManager.h"
#include "platform/cast/DeviceScanner.h"
#include "platform/cast/MediaControlChannel.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/services/SimulatedCastNetwork.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::test::cast {

inline const std::string kApp = "0A1B2C3D";

// Runs what the main run loop holds, and what that posts in turn (bounded: events never loop).
inline void settle() {
    // The work happens in the condition: a drain that returns 0 ends the loop, and after 100
    // rounds it stops without reporting anything.
    for (int i = 0; i < 100 && platform::dispatch::RunLoop::main().drain() > 0; ++i) {
    }
}

struct ScannerEvents : platform::cast::DeviceScannerListener {
    std::vector<std::string> events;  // "online 127.0.0.2", "changed ...", "offline ..."
    void deviceDidComeOnline(const platform::cast::DevicePtr& d) override {
        events.push_back("online " + d->deviceID() + "@" + d->ipAddress());
    }
    void deviceDidChange(const platform::cast::DevicePtr& d) override {
        events.push_back("changed " + d->deviceID() + "@" + d->ipAddress());
    }
    void deviceDidGoOffline(const platform::cast::DevicePtr& d) override { events.push_back("offline " + d->deviceID()); }
};

struct ManagerEvents : platform::cast::DeviceManagerDelegate {
    std::vector<std::string> events;
    platform::ErrorPtr lastError;
    void deviceManagerDidConnect(platform::cast::DeviceManager&) override { events.push_back("connected"); }
    void deviceManagerDidFailToConnectWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& e) override {
        record("connectFailed", e);
    }
    void deviceManagerDidDisconnectWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& e) override {
        record("disconnected", e);
    }
    void deviceManagerDidSuspendConnectionWithReason(platform::cast::DeviceManager&, int reason) override {
        events.push_back("suspended " + std::to_string(reason));
    }
    void deviceManagerDidResumeConnection(platform::cast::DeviceManager&, bool rejoined) override {
        events.push_back(std::string("resumed ") + (rejoined ? "rejoined" : "alone"));
    }
    void deviceManagerDidConnectToCastApplication(platform::cast::DeviceManager&, const platform::cast::ApplicationMetadata& m,
                                                  const std::string& sessionID, bool launched) override {
        events.push_back(std::string(launched ? "launched " : "joined ") + m.applicationID + " " + sessionID);
    }
    void deviceManagerDidFailToConnectToApplicationWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& e) override {
        record("launchFailed", e);
    }
    void deviceManagerDidDisconnectFromApplicationWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& e) override {
        record("applicationGone", e);
    }
    void deviceManagerVolumeDidChangeToLevel(platform::cast::DeviceManager&, float volume, bool) override {
        // Rounds to a whole percent to keep float digits out of the text: 0.356 gives 35.6 + 0.5,
        // cut to "volume 36".
        events.push_back("volume " + std::to_string(int(volume * 100 + 0.5)));
    }
    void record(const std::string& what, const platform::ErrorPtr& e) {
        // A null error is stored too, so it clears what an earlier failure left. Code 7 gives
        // "disconnected error 7", null just "disconnected".
        lastError = e;
        events.push_back(what + (e ? " error " + std::to_string(e->code()) : ""));
    }
    // Compares whole entries: "disconnected" does not find "disconnected error 7".
    bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

class CastFixture : public ::testing::Test {
protected:
    void SetUp() override { network->addDevice(deviceSpec("living-room", "127.0.0.2")); }
    // Runs leftover callbacks while the clock and the network still exist, before the members are
    // destroyed.
    void TearDown() override { settle(); }

    static SimulatedCastDevice deviceSpec(const std::string& id, const std::string& ip, std::set<std::string> apps = {kApp}) {
        SimulatedCastDevice d;
        d.deviceID = id;
        d.friendlyName = "Receiver " + id;
        d.ipAddress = ip;
        d.applications = std::move(apps);
        return d;
    }

    // A manager connected to the receiver with the application launched (or joined).
    std::shared_ptr<platform::cast::DeviceManager> connectedManager(const std::string& deviceID = "living-room") {
        auto manager = platform::cast::DeviceManager::create(network->device(deviceID), "Vorn Tests");
        // Set before connect(), so the recorder is in place for the first callback.
        manager->setDelegate(managerEvents);
        manager->connect();
        settle();
        // EXPECT, because ASSERT cannot be used in a function that returns a value; the manager is
        // returned even after a failure here.
        EXPECT_GT(manager->launchApplication(kApp), 0);
        settle();
        EXPECT_TRUE(manager->isConnectedToApp());
        return manager;
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // Members are built from top to bottom and destroyed in reverse, so each scoped object must
    // stay below the one it is given.
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<SimulatedCastNetwork> network = SimulatedCastNetwork::create();
    platform::cast::ScopedCastTransport scopedTransport{network};
    std::shared_ptr<ManagerEvents> managerEvents = std::make_shared<ManagerEvents>();
};

}  // namespace vorn::test::cast
