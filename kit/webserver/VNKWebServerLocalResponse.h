#pragma once
// Replies of the local web server its handlers use: a file reply with an optional explicit type,
// and a reply that relays a task of the server's loopback session to the client as it arrives,
// head first, then the body chunk by chunk.

#include "platform/net/URLSession.h"
#include "platform/net/WebServer.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKWebServerFileResponse : public platform::net::WebServerFileResponse {
public:
    // None when the file is missing or the range cannot be met.
    static std::shared_ptr<VNKWebServerFileResponse> responseWithFileURLByteRangeContentType(
        const std::string& path, const std::optional<platform::net::WebServerByteRange>& range,
        const std::optional<std::string>& contentType = std::nullopt);
    using WebServerFileResponse::WebServerFileResponse;
};

class VNKWebServerLocalResponse;

class VNKWebServerLocalResponseDelegate {
public:
    virtual ~VNKWebServerLocalResponseDelegate() = default;
    virtual void webServerLocalResponseDidClose(VNKWebServerLocalResponse& response) = 0;
};

struct VNKWebServerLocalResponseDataItem {
    std::string data;
    platform::ErrorPtr error;
};

class VNKWebServerLocalResponse : public platform::net::WebServerStreamedResponse,
                                  public std::enable_shared_from_this<VNKWebServerLocalResponse> {
public:
    using InitialResponseCompletion = std::function<void(platform::net::WebServerResponsePtr)>;
    using CompletionBlock = std::function<void(VNKWebServerLocalResponse&, const platform::ErrorPtr&)>;

    // A slow client must not make the reply hold a whole file: above the high mark the task is
    // suspended, below the low mark it is resumed.
    static constexpr size_t kHighWaterBytes = 4 * 1024 * 1024;
    static constexpr size_t kLowWaterBytes = 1024 * 1024;

    static std::shared_ptr<VNKWebServerLocalResponse> create(InitialResponseCompletion initialResponseCompletion);

    // The task whose body this reply relays: suspended and resumed for back-pressure, cancelled
    // when the client goes away (at once when it has gone already).
    void setTask(std::weak_ptr<platform::net::URLSessionDataTask> task);
    void setCompletionBlock(CompletionBlock block);
    void setDelegate(std::weak_ptr<VNKWebServerLocalResponseDelegate> delegate);

    void taskDidReceiveResponse(const platform::net::HTTPURLResponse& response);
    void taskDidReceiveData(const std::string& data);
    void taskDidCompleteWithError(const platform::ErrorPtr& error);

    void finishWithError(const platform::ErrorPtr& error);
    void finishBeforeResponseWithError(const platform::ErrorPtr& error);
    void finishAfterResponseWithError(const platform::ErrorPtr& error);
    void writeResponseDataError(std::string data, platform::ErrorPtr error);
    void readChunk(BodyCompletion completion) override;
    void close() override;

    bool isClosed() const;
    // Bytes received and not yet taken by the server.
    size_t queuedBytes() const;

    // Made through create().
    explicit VNKWebServerLocalResponse(InitialResponseCompletion initialResponseCompletion);

private:
    void updateLocalRequestCompletionBlock(BodyCompletion completion);
    // With the lock held: the next chunk for a waiting server, handed back for the caller to
    // call once the lock is released.
    std::function<void()> takeWritable();

    mutable std::mutex mutex_;
    InitialResponseCompletion initialResponseCompletionBlock_;
    CompletionBlock completionBlock_;
    BodyCompletion localRequestCompletionBlock_;
    std::deque<VNKWebServerLocalResponseDataItem> dataItemsToWrite_;
    size_t queuedBytes_ = 0;
    bool closed_ = false;
    bool suspendedTask_ = false;
    std::weak_ptr<platform::net::URLSessionDataTask> task_;
    std::weak_ptr<VNKWebServerLocalResponseDelegate> delegate_;
};
