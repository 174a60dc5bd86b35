#include "kit/images/VNKImageOperation.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/foundation/Application.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Runtime.h"
#include "tests/kit/images/ImageServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vorn::test;
using platform::ErrorPtr;

namespace {

struct Report {
    int calls = 0;
    bool onMainThread = true;
    std::shared_ptr<VNKImage> image;
    ErrorPtr error;
};

class ImageOperationTest : public ImageServerTest {
protected:
    VNKImageOperationPtr operationFor(const std::shared_ptr<VNKContentSource>& source, const std::string& path,
                                      VNKImageRequestOptionsPtr options, Report& report,
                                      VNKImageOperation::PostProcessImageBlock postProcess = nullptr) {
        return std::make_shared<VNKImageOperation>(source, path, std::move(options), std::move(postProcess),
                                                   [&report](const std::shared_ptr<VNKImage>& image, const ErrorPtr& error) {
                                                       ++report.calls;
                                                       report.onMainThread &= platform::runtime::Runtime::isMainThread();
                                                       report.image = image;
                                                       report.error = error;
                                                   });
    }
    Report load(const std::shared_ptr<VNKContentSource>& source, const std::string& path, VNKImageRequestOptionsPtr options,
                VNKImageOperation::PostProcessImageBlock postProcess = nullptr) {
        Report report;
        VNKImageOperation::queueImageOperation(operationFor(source, path, std::move(options), report, std::move(postProcess)));
        EXPECT_TRUE(pumpUntil([&] { return report.calls > 0; }));
        VNKImageOperation::sharedImageDiskCacheOperationQueue()->waitUntilAllOperationsAreFinished();
        return report;
    }
    std::optional<std::string> keyFor(const std::shared_ptr<VNKContentSource>& source, const std::string& path,
                                      const VNKImageRequestOptionsPtr& options, bool postProcessed = false) {
        return VNKImageCache::imageCacheKeyForURLString(path, options->requestParametersString().value_or(""), source, postProcessed);
    }
};

// A source whose loads wait until the test answers them.
struct HeldSource : StubContentSource, VNKImageLoadingContentSource {
    HeldSource() : StubContentSource("held") {}
    VNKNetworkTaskPtr imageWithURLStringOptionsCompletionHandler(const std::string&, const VNKImageRequestOptionsPtr&,
                                                                 VNKImageLoadCompletion completion) override {
        std::lock_guard g(m);
        waiting.push_back(std::move(completion));
        return nullptr;
    }
    size_t started() {
        std::lock_guard g(m);
        return waiting.size();
    }
    void answerAll() {
        std::vector<VNKImageLoadCompletion> answers;
        {
            std::lock_guard g(m);
            answers.swap(waiting);
            answered += answers.size();
        }
        for (auto& answer : answers) answer(nullptr, nullptr, platform::Error::make("test", 1));
    }
    std::mutex m;
    std::vector<VNKImageLoadCompletion> waiting;
    size_t answered = 0;
};

}  // namespace

TEST_F(ImageOperationTest, ADownloadIsDecodedAtScreenScaleKeptInMemoryAndOnDiskAndFoundThereAfterARelaunch) {
    FakeMediaServer media;
    media.script("/library/metadata/1/thumb", ScriptedAnswer(200, jpegBytes(64, 36), "image/jpeg"));
    auto source = sourceFor(media);
    auto options = VNKImageRequestOptions::defaultOptions();

    auto report = load(source, "/library/metadata/1/thumb", options);
    ASSERT_TRUE(report.image) << (report.error ? report.error->description() : "");
    EXPECT_FALSE(report.error);
    EXPECT_TRUE(report.onMainThread);
    EXPECT_EQ(report.image->pixelWidth(), 64);
    EXPECT_EQ(report.image->scale(), 2);
    EXPECT_EQ(report.image->size(), (platform::graphics::Size{32, 18}));
    EXPECT_EQ(report.image->alphaInfo(), VNKImageAlphaInfo::NoneSkipFirst) << "decoded for drawing";
    EXPECT_EQ(countOf(media, "/library/metadata/1/thumb"), 1u);
    EXPECT_EQ(countOf(media, "/photo/:/transcode/"), 0u) << "default options fetch the untouched image";

    auto key = keyFor(source, "/library/metadata/1/thumb", options);
    ASSERT_TRUE(key);
    EXPECT_EQ(VNKImageCache::sharedImageCache()->memCachedImageForKey(*key), report.image) << "stored under the plain key";
    EXPECT_TRUE(objectCache()->diskHasFileForKey(*key));

    relaunchCache();
    auto before = objectCache()->diskByteCount();
    auto again = load(source, "/library/metadata/1/thumb", options);
    ASSERT_TRUE(again.image);
    EXPECT_EQ(again.image->size(), (platform::graphics::Size{32, 18}));
    EXPECT_EQ(countOf(media, "/library/metadata/1/thumb"), 1u) << "a disk hit sends no request";
    EXPECT_EQ(objectCache()->diskByteCount(), before);
    EXPECT_EQ(VNKImageCache::sharedImageCache()->memCachedImageForKey(*key), again.image);
}

TEST_F(ImageOperationTest, OptionsOtherThanTheDefaultsGoThroughTheTranscoderWhenTheServerHasOne) {
    FakeMediaServer media;
    media.script("/photo/:/transcode/", ScriptedAnswer(200, imageFixture("rgba-2x1.png"), "image/png"));
    auto source = sourceFor(media);
    auto options = VNKImageRequestOptions::defaultBlurOptionsWithTranscodedSize({320, 180});

    auto report = load(source, "/library/metadata/1/art", options);
    ASSERT_TRUE(report.image) << (report.error ? report.error->description() : "");
    EXPECT_EQ(report.image->alphaInfo(), VNKImageAlphaInfo::PremultipliedFirst);
    // The server's other routes (its activity polls) may be asked after the image.
    auto requests = media.requests();
    auto transcode = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.path == "/photo/:/transcode/"; });
    ASSERT_NE(transcode, requests.rend());
    const std::string url = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(media.port()) + "%2Flibrary%2Fmetadata%2F1%2Fart";
    EXPECT_EQ(transcode->query,
              "width=640&height=360&minSize=0&blur=80&opacity=70&quality=0&format=png&background=000000"
              "&X-Vorn-Device-Name=My%20Phone%2B1&url=" +
                  url);

    auto key = keyFor(source, "/library/metadata/1/art", options);
    ASSERT_TRUE(key);
    EXPECT_NE(key->find("_background-000000_blur-80_opacity-70_size-320x180_quality-0_format-png"), std::string::npos);
    EXPECT_TRUE(VNKImageCache::sharedImageCache()->memCachedImageForKey(*key));
    EXPECT_FALSE(VNKImageCache::sharedImageCache()->memCachedImageForKey(
        *keyFor(source, "/library/metadata/1/art", VNKImageRequestOptions::defaultOptions())));

    // A server without the transcoder gets the plain path whatever the options.
    FakeMediaServer plain(std::nullopt, "server-2");
    plain.script("/library/metadata/2/art", ScriptedAnswer(200, imageFixture("grey-2x2.png"), "image/png"));
    EXPECT_TRUE(load(sourceFor(plain, false), "/library/metadata/2/art", options).image);
    EXPECT_EQ(countOf(plain, "/photo/:/transcode/"), 0u);
}

TEST_F(ImageOperationTest, FailedLoadsReportTheirErrorAndStoreNothing) {
    FakeMediaServer media;
    media.script("/damaged", ScriptedAnswer(200, imageFixture("damaged.png"), "image/png"));
    media.script("/xml", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    media.script("/missing", ScriptedAnswer(404, ""));
    auto source = sourceFor(media);
    struct Case {
        const char* path;
        std::string domain;
        int64_t code;
    };
    for (const auto& c : {Case{"/damaged", VNKDeviceErrorDomain, 2}, Case{"/xml", VNKDeviceErrorDomain, 2},
                          Case{"/missing", "VNKHTTPResponseError", 404}}) {
        auto report = load(source, c.path, VNKImageRequestOptions::defaultOptions());
        EXPECT_FALSE(report.image) << c.path;
        ASSERT_TRUE(report.error) << c.path;
        EXPECT_EQ(report.error->domain(), c.domain) << c.path;
        EXPECT_EQ(report.error->code(), c.code) << c.path;
        if (c.code == 2) {
            EXPECT_EQ(report.error->localizedDescription(), "Expected an image response");
        }
        EXPECT_FALSE(objectCache()->diskHasFileForKey(*keyFor(source, c.path, VNKImageRequestOptions::defaultOptions())));
    }
    EXPECT_EQ(objectCache()->memoryTotalCost(), 0u);
}

TEST_F(ImageOperationTest, APostProcessBlockSeesFailedDownloadsAndItsImageIsKeptUnderItsOwnKey) {
    FakeMediaServer media;
    media.script("/missing", ScriptedAnswer(404, ""));
    auto source = sourceFor(media);
    int calls = 0;
    bool sawNoImage = false;
    auto report = load(source, "/missing", VNKImageRequestOptions::defaultOptions(), [&](const std::shared_ptr<VNKImage>& image) {
        ++calls;
        sawNoImage = !image;
        return VNKImage::imageWithPixels(2, 2, std::vector<uint8_t>(16, 0xff), VNKImageAlphaInfo::Last);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sawNoImage);
    ASSERT_TRUE(report.image);
    EXPECT_EQ(report.image->alphaInfo(), VNKImageAlphaInfo::PremultipliedFirst);
    auto options = VNKImageRequestOptions::defaultOptions();
    EXPECT_TRUE(objectCache()->diskHasFileForKey(*keyFor(source, "/missing", options, true)));
    EXPECT_FALSE(objectCache()->diskHasFileForKey(*keyFor(source, "/missing", options, false)));
}

TEST_F(ImageOperationTest, CancelledBeforeItIsQueuedItReportsOnceWithTheCancellationError) {
    Report report;
    auto operation = operationFor(std::make_shared<HeldSource>(), "/a", nullptr, report);
    operation->cancel();
    VNKImageOperation::queueImageOperation(operation);
    ASSERT_TRUE(pumpUntil([&] { return operation->isFinished() && report.calls > 0; }));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(report.calls, 1);
    EXPECT_TRUE(report.onMainThread);
    EXPECT_FALSE(report.image);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->domain(), platform::net::URLErrorDomain);
    EXPECT_EQ(report.error->code(), -999);
}

// Whoever cancels an operation again (a presenter cancels on replacement and once more when it is
// let go), or cancels one that already ended, hears no second end.
TEST_F(ImageOperationTest, AnOperationReportsOnceHoweverOftenAndWhenEverItIsCancelled) {
    for (const bool finishFirst : {false, true}) {
        SCOPED_TRACE(finishFirst ? "cancelled after it ended" : "cancelled twice before it ran");
        auto source = std::make_shared<HeldSource>();
        Report report;
        auto operation = operationFor(source, "/a", nullptr, report);
        if (finishFirst) {
            VNKImageOperation::queueImageOperation(operation);
            ASSERT_TRUE(pumpUntil([&] { return source->started() == 1; }));
            source->answerAll();
            ASSERT_TRUE(pumpUntil([&] { return operation->isFinished() && report.calls > 0; }));
        } else {
            operation->cancel();
        }
        operation->cancel();
        if (!finishFirst) VNKImageOperation::queueImageOperation(operation);
        ASSERT_TRUE(pumpUntil([&] { return operation->isFinished() && report.calls > 0; }));
        platform::dispatch::RunLoop::main().drain();
        EXPECT_EQ(report.calls, 1);
        EXPECT_EQ(source->started() + source->answered, finishFirst ? 1u : 0u);
    }
}

TEST_F(ImageOperationTest, SixOperationsRunAtOnceAndTheSeventhWaits) {
    auto source = std::make_shared<HeldSource>();
    std::vector<Report> reports(7);
    std::vector<VNKImageOperationPtr> operations;
    for (int i = 0; i < 7; ++i) {
        operations.push_back(operationFor(source, "/image/" + std::to_string(i), nullptr, reports[i]));
        VNKImageOperation::queueImageOperation(operations.back());
    }
    ASSERT_TRUE(pumpUntil([&] { return source->started() == 6; }));
    auto all = VNKImageOperation::sharedImageOperationQueue()->operations();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& operation) { return operation->isExecuting(); }), 6);
    EXPECT_FALSE(operations.back()->isExecuting());
    for (const auto& operation : operations) EXPECT_TRUE(VNKImageOperation::isImageOperationQueued(operation));

    source->answerAll();
    ASSERT_TRUE(pumpUntil([&] { return source->started() == 1; }));
    source->answerAll();
    ASSERT_TRUE(
        pumpUntil([&] { return std::all_of(reports.begin(), reports.end(), [](const Report& report) { return report.calls == 1; }); }));
    // The report reaches the main thread before the queue lets go of its operation.
    EXPECT_TRUE(pumpUntil([&] { return !VNKImageOperation::isImageOperationQueued(operations.front()); }));
}

TEST_F(ImageOperationTest, DiskWritesWaitForReadersAndAnUnmatchedUnlockIsLoggedAndLeavesTheQueueRunning) {
    auto queue = VNKImageOperation::sharedImageDiskCacheOperationQueue();
    VNKImageOperation::lockImageDiskCacheOperationQueue();
    VNKImageOperation::lockImageDiskCacheOperationQueue();
    VNKImageOperation::unlockImageDiskCacheOperationQueue();
    EXPECT_TRUE(queue->isSuspended()) << "one reader is still reading";
    VNKImageOperation::unlockImageDiskCacheOperationQueue();
    EXPECT_FALSE(queue->isSuspended());

    LogCapture log;
    VNKImageOperation::unlockImageDiskCacheOperationQueue();
    EXPECT_EQ(log.count("Invalid parameter not satisfying: sImageDiskCacheLockCounter >= 0"), 1u);
    EXPECT_FALSE(queue->isSuspended());
    VNKImageOperation::lockImageDiskCacheOperationQueue();
    EXPECT_TRUE(queue->isSuspended()) << "the next reader still holds writes back";
    VNKImageOperation::unlockImageDiskCacheOperationQueue();

    // A memory warning drops the writes that wait.
    VNKImageOperation::lockImageDiskCacheOperationQueue();
    bool wrote = false;
    VNKImageOperation::queueImageCacheOperation(platform::dispatch::BlockOperation::create([&] { wrote = true; }));
    platform::foundation::Application::sharedApplication()->receiveMemoryWarning();
    VNKImageOperation::unlockImageDiskCacheOperationQueue();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(wrote);
}
