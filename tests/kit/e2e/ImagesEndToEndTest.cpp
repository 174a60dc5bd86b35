// Artwork of the real server through the kit's image loading: untouched and through the
// server's photo transcoder, kept in the image cache per option set, and nothing kept for
// answers that hold no image.

#include "kit/images/VNKImageCache.h"
#include "kit/images/VNKImageOperation.h"
#include "kit/images/VNKImageRequest.h"
#include "kit/images/VNKMemoryDiskCache.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/device/Device.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"

#include <filesystem>
#include <future>

namespace vorn::test {
namespace {

// The server's library with its photo transcoder in use (the embedded server does not announce it
// on its own root, which the app's web server does for it).
struct TranscodingSource : VNKServerContentSource {
    using VNKServerContentSource::VNKServerContentSource;
    // Claims the transcoding feature and leaves every other question to the base class, so the
    // rest of the source behaves as it does elsewhere.
    bool supportsFeature(int64_t feature) const override {
        return feature == VNKContentSourceFeatureImageTranscoding || VNKServerContentSource::supportsFeature(feature);
    }
};

// Loads images through the real operation queues into a cache directory of its own. load() returns
// once the report and the disk write are done, onDisk() reads a stored form back, and
// relaunchCache() in between makes sure the answer comes from disk.
class ImagesEndToEnd : public LibraryEndToEnd {
protected:
    void SetUp() override {
        // The screen scale turns points into pixels: at 2, a request for 20 x 30 points asks for
        // 40 x 60 pixels.
        platform::device::Screen::mainScreen()->setScale(2);
        cacheRoot_ = std::filesystem::path(root) / "Caches";
        relaunchCache();
        LibraryEndToEnd::SetUp();
        // Has to follow the base SetUp, which provides the device and the source whose token
        // manager is shared here.
        images_ = std::make_shared<TranscodingSource>(serverDevice_, source_->tokenManager());
    }
    // The order matters: image operations finish first, since they can queue disk writes, then the
    // disk queue empties, then the main loop runs whatever is still posted to it. Only then are
    // the cache and the source let go.
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return VNKImageOperation::sharedImageOperationQueue()->operationCount() == 0; }));
        VNKImageOperation::sharedImageDiskCacheOperationQueue()->waitUntilAllOperationsAreFinished();
        platform::dispatch::RunLoop::main().drain();
        // The image cache is shared by the whole process, so this test's cache is taken out before
        // another test can meet it.
        VNKImageCache::sharedImageCache()->setImageCache(nullptr);
        images_.reset();
        LibraryEndToEnd::TearDown();
    }
    // A new cache object over the same directory: memory starts empty while the files stay, as
    // after a restart of the app.
    void relaunchCache() { VNKImageCache::sharedImageCache()->setImageCache(std::make_shared<VNKMemoryDiskCache>("Vorn", cacheRoot_)); }
    // Asks the shared cache each time, because relaunchCache replaces the object behind it.
    std::shared_ptr<VNKMemoryDiskCache> objectCache() { return VNKImageCache::sharedImageCache()->imageCache(); }

    struct Loaded {
        std::shared_ptr<VNKImage> image;
        platform::ErrorPtr error;
        int calls = 0;
    };
    // One operation's report, once its disk write (if any) is done.
    Loaded load(const std::string& path, const VNKImageRequestOptionsPtr& options) {
        // The callback writes into this local by reference, so the function must not return before
        // the report has come; the wait on calls sees to that.
        Loaded loaded;
        auto operation = std::make_shared<VNKImageOperation>(images_, path, options, nullptr,
                                                             [&](const std::shared_ptr<VNKImage>& image, const platform::ErrorPtr& error) {
                                                                 loaded.image = image;
                                                                 loaded.error = error;
                                                                 ++loaded.calls;
                                                             });
        VNKImageOperation::queueImageOperation(operation);
        EXPECT_TRUE(pumpUntil([&] { return loaded.calls == 1; })) << path;
        // Disk writes run on a queue of their own and can still be pending when the report
        // arrives. Without this wait a check of the disk could look too early.
        VNKImageOperation::sharedImageDiskCacheOperationQueue()->waitUntilAllOperationsAreFinished();
        return loaded;
    }
    // Disk reads belong to image threads.
    std::shared_ptr<VNKImage> onDisk(const std::string& path, const VNKImageRequestOptionsPtr& options) {
        // launch::async forces a separate thread, and get() blocks until it ends, so the arguments
        // captured by reference stay valid.
        return std::async(std::launch::async,
                          [&] {
                              // An image is found by its path together with the parameter string
                              // of its options, with "" for options that have none. This is what
                              // keeps the forms of one thumb apart.
                              return VNKImageCache::sharedImageCache()->diskCachedImageForURLString(
                                  path, options->requestParametersString().value_or(""), images_, false);
                          })
            .get();
    }
    std::string firstFilmThumb() {
        for (const auto& film : items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all"))
            if (film->thumb && !film->thumb->empty()) return *film->thumb;
        // An empty string means no film has artwork; the caller asserts on it before loading.
        return "";
    }

    std::filesystem::path cacheRoot_;
    std::shared_ptr<TranscodingSource> images_;
};

TEST_F(ImagesEndToEnd, AThumbLoadsUntouchedAndThroughTheTranscoderAndEachFormStaysOnDisk) {
    const std::string thumb = firstFilmThumb();
    ASSERT_FALSE(thumb.empty());
    auto plain = load(thumb, VNKImageRequestOptions::defaultOptions());
    ASSERT_TRUE(plain.image) << (plain.error ? plain.error->description() : "");
    // Kept for two later checks: the aspect ratio of the sized image and the width read back after
    // the relaunch.
    const int width = plain.image->pixelWidth(), height = plain.image->pixelHeight();
    EXPECT_EQ(plain.image->scale(), 2);

    // 20 x 30 points are 40 x 60 pixels on this screen: the server fits the poster into them.
    auto sized = load(thumb, VNKImageRequestOptions::defaultOptionsWithTranscodedSize({20, 30}));
    ASSERT_TRUE(sized.image) << (sized.error ? sized.error->description() : "");
    EXPECT_LE(sized.image->pixelWidth(), 40);
    EXPECT_LE(sized.image->pixelHeight(), 60);
    // Fitting means that at least one side reaches its limit: a 2:3 poster becomes 40 x 60, a
    // narrower 1:2 one 30 x 60. The two checks above alone would also accept a far smaller image.
    EXPECT_TRUE(sized.image->pixelWidth() == 40 || sized.image->pixelHeight() == 60);
    // Sides are whole pixels, so the ratio can shift slightly: 39 x 60 gives 0.65 where 40 x 60
    // gives 0.667, well within the tolerance.
    EXPECT_NEAR(double(sized.image->pixelWidth()) / sized.image->pixelHeight(), double(width) / height, 0.05);

    // Two blurs with a size and one without, so blurring is covered both with and without scaling.
    const std::vector<VNKImageRequestOptionsPtr> blurred = {VNKImageRequestOptions::defaultBlurOptionsWithTranscodedSize({20, 30}),
                                                            VNKImageRequestOptions::lightBlurOptionsWithTranscodedSize({20, 30}),
                                                            VNKImageRequestOptions::defaultBlurOptions()};
    for (const auto& options : blurred) {
        auto loaded = load(thumb, options);
        EXPECT_TRUE(loaded.image) << options->description() << (loaded.error ? loaded.error->description() : "");
    }

    // After a relaunch every form is found on disk under its own options.
    relaunchCache();
    auto plainAgain = onDisk(thumb, VNKImageRequestOptions::defaultOptions());
    auto sizedAgain = onDisk(thumb, VNKImageRequestOptions::defaultOptionsWithTranscodedSize({20, 30}));
    ASSERT_TRUE(plainAgain && sizedAgain);
    EXPECT_EQ(plainAgain->pixelWidth(), width);
    // Comparing both widths shows that each form came back under its own options and that neither
    // overwrote the other.
    EXPECT_EQ(sizedAgain->pixelWidth(), sized.image->pixelWidth());
    for (const auto& options : blurred) EXPECT_TRUE(onDisk(thumb, options)) << options->description();
}

TEST_F(ImagesEndToEnd, AnswersWithoutAnImageFailAndLeaveTheCacheEmpty) {
    const auto sized = VNKImageRequestOptions::defaultOptionsWithTranscodedSize({20, 30});
    // One request and the error it must end in. The same path can fail differently depending on
    // whether the options go through the transcoder.
    struct Case {
        std::string path;
        VNKImageRequestOptionsPtr options;
        std::string domain;
        int64_t code;
    };
    // The missing thumb is a 404 either way. The section list is a good answer without an image:
    // loaded untouched, the kit itself rejects it with a device error, while the transcoder
    // refuses it with HTTP status 415, unsupported media type.
    const std::vector<Case> cases = {
        {"/library/metadata/99999/thumb/1", VNKImageRequestOptions::defaultOptions(), VNKHTTPResponseErrorDomain, 404},
        {"/library/metadata/99999/thumb/1", sized, VNKHTTPResponseErrorDomain, 404},
        {"/library/sections", VNKImageRequestOptions::defaultOptions(), VNKDeviceErrorDomain, 2},
        {"/library/sections", sized, VNKHTTPResponseErrorDomain, 415},
    };
    for (const auto& c : cases) {
        auto loaded = load(c.path, c.options);
        EXPECT_FALSE(loaded.image) << c.path;
        ASSERT_TRUE(loaded.error) << c.path;
        EXPECT_EQ(loaded.error->domain(), c.domain) << c.path;
        EXPECT_EQ(loaded.error->code(), c.code) << c.path;
        // The memory cache is checked for each case under the same path and parameters, since the
        // disk total below says nothing about it.
        EXPECT_FALSE(VNKImageCache::sharedImageCache()->memCachedImageForURLString(
            c.path, c.options->requestParametersString().value_or(""), images_, false));
    }
    // One check covers all the cases, because load() has already waited for the disk queue after
    // each of them.
    EXPECT_EQ(objectCache()->diskByteCount(), 0u);
}

// A film whose part says it has preview images: what the scrubbing player asks for is an image
// or nothing, never the film itself (the server makes no preview images of its own).
TEST_F(ImagesEndToEnd, APreviewImageAskedWhileScrubbingIsNeverTheFilm) {
    auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_FALSE(films.empty());
    ASSERT_TRUE(films.front()->key && films.front()->firstPart());
    const std::string part = std::to_string(films.front()->firstPart()->iden);
    sqlite3* db = LibraryFixture::openWaitingForLocks(server_.fixture().file());
    // Appends to the existing extra data of this one part and leaves the rest of the value in
    // place.
    LibraryFixture::exec(db, "update media_parts set extra_data=extra_data||'&mi%3Aindexes=sd' where id=" + part);
    sqlite3_close(db);
    // The film is fetched again because the object in films was read before the change and does
    // not carry the new mark.
    auto listed = items(*films.front()->key);
    ASSERT_EQ(listed.size(), 1u);
    auto film = listed.front();
    ASSERT_TRUE(film->hasMediaIndexThumbs());

    // The very start, a few seconds in, and one second short of an hour.
    for (double offset : {0.0, 5.0, 3599.0}) {
        const auto path = film->mediaIndexThumbURLWithOffset(offset);
        ASSERT_TRUE(path) << offset;
        // rfind with position 0 can match only at the start, so this tests that the path begins
        // with the index folder of this part and does not point at the media file.
        EXPECT_EQ(path->rfind("/library/parts/" + part + "/indexes/sd/", 0), 0u) << *path;
        for (const auto& options :
             {VNKImageRequestOptions::defaultOptions(), VNKImageRequestOptions::defaultOptionsWithTranscodedSize({160, 90})}) {
            auto loaded = load(*path, options);
            EXPECT_FALSE(loaded.image) << *path;
            ASSERT_TRUE(loaded.error) << *path;
            EXPECT_EQ(loaded.error->domain(), VNKHTTPResponseErrorDomain) << *path << " " << loaded.error->description();
            // The 404 has to come through in both forms, untouched and sized, so the transcoder
            // must pass on the status and not answer with a picture.
            EXPECT_EQ(loaded.error->code(), 404) << *path;
        }
    }
    EXPECT_EQ(objectCache()->diskByteCount(), 0u);
}

}  // namespace
}  // namespace vorn::test
