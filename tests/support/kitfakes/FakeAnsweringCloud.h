/*
 * A GET stores its path and copies the scripted answer under the mutex, then runs the completion
 * before returning. The answer is not used up, so every GET gets the same one until setAnswer
 * replaces it. Data tasks take no part in this: they return null and their completion is not run.
 */
#pragma once
// The account service for kit tests: records each GET path and answers it at once, on the
// calling thread, with the scripted response object and error.

#include "kit/servers/VNKCloud.h"

#include <mutex>
#include <string>
#include <vector>

class FakeAnsweringCloud : public VNKCloud {
public:
    VN_CLASS(FakeAnsweringCloud, VNKCloud)
    bool supportsLiveTV() const override { return false; }
    bool owned() const override { return true; }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return nullptr; }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return nullptr; }
    VNKConnectionRoute connectionRoute() const override { return VNKConnectionRoute(2); }
    VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string&, const std::string&,
                                                                                         const platform::foundation::Dictionary*,
                                                                                         RequestModifier, DataTaskCompletion) override {
        return nullptr;
    }
    std::shared_ptr<VNKNetworkTask> GETParametersCompletionHandler(const std::string& path, const platform::foundation::Dictionary*,
                                                                   Completion completion) override {
        platform::foundation::Value response;
        platform::ErrorPtr failure;
        {
            std::lock_guard g(m);
            paths.push_back(path);
            response = answer;
            failure = error;
        }
        // Run after the lock is released: a completion that sends another GET or calls setAnswer
        // on this thread would otherwise lock a non-recursive mutex twice. It is called without a
        // check, so callers must pass one.
        completion(nullptr, response, failure);
        return nullptr;
    }
    void setAnswer(platform::foundation::Value value, platform::ErrorPtr failure = nullptr) {
        std::lock_guard g(m);
        answer = std::move(value);
        error = std::move(failure);
    }

    // Guards the three fields below; a test that touches them directly while GETs may run on
    // another thread has to take it too.
    std::mutex m;
    std::vector<std::string> paths;
    platform::foundation::Value answer;
    platform::ErrorPtr error;
};
