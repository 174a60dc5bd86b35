#include "kit/images/VNKContentSourceImages.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/images/ImageServerFixture.h"

#include <algorithm>
#include <atomic>

using namespace vorn::test;

namespace {

class CloudImageRouteTest : public CloudTest {
protected:
    CloudImageRouteTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        platform::device::Screen::mainScreen()->setScale(1);
    }
};

}  // namespace

// The cloud's images take its content source's road: "/system/" paths reach the node service
// from configuration, the rest the account service, each with the token over TLS.
TEST_F(CloudImageRouteTest, ImagesOfTheCloudsSourceReachTheServiceTheirPathBelongsTo) {
    auto cloud = makeCloud();
    auto source = cloud->defaultContentSource();
    struct Case {
        std::string path;
        FakeService* to;
        FakeService* notTo;
    } cases[] = {{"/system/art/hub.jpg", node_.get(), accounts_.get()}, {"/users/42/thumb.jpg", accounts_.get(), node_.get()}};
    for (const auto& c : cases) {
        c.to->script(c.path, ScriptedAnswer(200, jpegBytes(8, 4), "image/jpeg"));
        std::atomic<int> calls{0};
        std::shared_ptr<VNKImage> image;
        platform::ErrorPtr error;
        VNKContentSourceImageWithURLString(
            source, c.path, VNKImageRequestOptions::defaultOptions(),
            [&](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKImage>& loaded, const platform::ErrorPtr& e) {
                image = loaded;
                error = e;
                ++calls;
            });
        ASSERT_TRUE(pumpUntil([&] { return calls.load() == 1; })) << c.path;
        ASSERT_TRUE(image) << c.path << ": " << (error ? error->description() : "");
        EXPECT_EQ(image->pixelWidth(), 8);
        auto requests = c.to->requests();
        ASSERT_FALSE(requests.empty()) << c.path;
        EXPECT_EQ(requests.back().path, c.path);
        EXPECT_EQ(requests.back().header("X-Vorn-Token"), "cloud-token-12345678901234567890") << c.path;
        for (const auto& request : c.notTo->requests()) EXPECT_NE(request.path, c.path);
    }
}

// An image answered 401 by the cloud is announced like any other of its requests.
TEST_F(CloudImageRouteTest, AnUnauthorizedImageIsAnnouncedAndFails) {
    auto cloud = makeCloud();
    int posted = 0;
    auto observation = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKCloudUnauthorizedRequestNotification,
                                                                                              cloud.get(), [&](const auto&) { ++posted; });
    node_->script("/system/art/locked.jpg", ScriptedAnswer(401, "", "text/plain"));
    std::atomic<int> calls{0};
    platform::ErrorPtr error;
    VNKContentSourceImageWithURLString(cloud->defaultContentSource(), "/system/art/locked.jpg", VNKImageRequestOptions::defaultOptions(),
                                       [&](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKImage>&, const platform::ErrorPtr& e) {
                                           error = e;
                                           ++calls;
                                       });
    ASSERT_TRUE(pumpUntil([&] { return calls.load() == 1; }));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 401);
    EXPECT_EQ(posted, 1);
}

// The transcoder fetches the image itself, so the address it is given must be where the image
// lives: the node service for "/system/" paths, the account service for the rest.
TEST_F(CloudImageRouteTest, TheCloudsTranscoderIsGivenTheAddressOfTheServiceTheImagePathBelongsTo) {
    auto cloud = makeCloud();
    auto source = cloud->defaultContentSource();
    const std::pair<std::string, std::string> cases[] = {
        {"/system/art/hub.jpg", "https%3A%2F%2Fnode.vorn.test%3A32400%2Fsystem%2Fart%2Fhub.jpg"},
        {"/users/42/thumb.jpg", "https%3A%2F%2Faccounts.vorn.test%2Fusers%2F42%2Fthumb.jpg"},
    };
    accounts_->script("/photo/:/transcode/", ScriptedAnswer(200, jpegBytes(8, 4), "image/jpeg"));
    for (const auto& [path, url] : cases) {
        std::atomic<int> calls{0};
        std::shared_ptr<VNKImage> image;
        VNKContentSourceImageWithURLString(
            source, path, VNKImageRequestOptions::defaultBlurOptionsWithTranscodedSize({8, 4}),
            [&](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKImage>& loaded, const platform::ErrorPtr&) {
                image = loaded;
                ++calls;
            });
        ASSERT_TRUE(pumpUntil([&] { return calls.load() == 1; })) << path;
        EXPECT_TRUE(image) << path;
        auto requests = accounts_->requests();
        auto transcode = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.path == "/photo/:/transcode/"; });
        ASSERT_NE(transcode, requests.rend()) << path;
        auto at = transcode->query.find("&url=");
        ASSERT_NE(at, std::string::npos) << transcode->query;
        EXPECT_EQ(transcode->query.substr(at + 5), url) << path;
    }
}
