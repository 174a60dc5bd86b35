#pragma once
// The real server over a fixture library: the vorn-media-server program as a child process on
// 127.0.0.1, its data root holding a LibraryFixture library, requests through libcurl, and
// answers read through XPath (libxml2) or as JSON (tests/support/LibraryJson.h) with volatile
// values masked. The including test program defines VORN_MEDIA_SERVER_BINARY and links
// vorn_test_library.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LibraryAnswers.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServerProcessSupport.h"

namespace vorn::test {

class LibraryServer {
public:
    // port: a free loopback port chosen by the caller.
    // preferences: values the program finds stored when it starts (decimal ones as integers,
    // "true" and "false" as booleans). beforeStart changes the library before the program opens
    // it, for what its sessions must find there from their first statement (a schema change).
    LibraryServer(const std::string& seed, const std::string& resources, int port, LibraryScale scale = LibraryScale::Small,
                  const std::map<std::string, std::string>& preferences = {}, const std::function<void(LibraryFixture&)>& beforeStart = {})
        : LibraryServer(seed, resources, port, optionsFor(scale), preferences, beforeStart) {}
    // A library of the given shape (a film section of options.items films, for one).
    LibraryServer(const std::string& seed, const std::string& resources, int port, const LibraryFixtureOptions& options,
                  const std::map<std::string, std::string>& preferences = {}, const std::function<void(LibraryFixture&)>& beforeStart = {})
        : fixture_(seed, options),
          port_(prepare(fixture_, preferences, beforeStart, port)),
          process_(fixture_.dataRoot(), resources, port) {}

    // False when the server did not start in time (its log says why). The listener opens before
    // the handlers are registered, so the library counts as up once /library stops answering 404.
    bool waitUntilStarted(std::chrono::seconds timeout = kServerProcessWait) {
        if (!process_.waitForLog("Started HTTP server successfully.", timeout)) return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const long status = request("HEAD", "/library").status;
            if (status != 0 && status != 404) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    LibraryReply request(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {}) {
        return requestLoopback(port_, method, target, headers);
    }
    LibraryReply get(const std::string& target, const std::vector<std::string>& headers = {}) { return request("GET", target, headers); }

    LibraryFixture& fixture() { return fixture_; }
    ServerProcess& process() { return process_; }
    int port() const { return port_; }

private:
    static LibraryFixtureOptions optionsFor(LibraryScale scale) {
        LibraryFixtureOptions options;
        options.scale = scale;
        return options;
    }
    static int prepare(LibraryFixture& fixture, const std::map<std::string, std::string>& preferences,
                       const std::function<void(LibraryFixture&)>& beforeStart, int port) {
        writeServerPreferences(fixture.dataRoot(), preferences);
        if (beforeStart) beforeStart(fixture);
        return port;
    }

    LibraryFixture fixture_;
    int port_;
    ServerProcess process_;
};

}  // namespace vorn::test
