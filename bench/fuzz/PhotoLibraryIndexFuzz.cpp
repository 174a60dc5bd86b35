// Feeds arbitrary bytes as the photo library's index (another app writes it) into the assets camera
// upload names and archives: nothing may crash, and an archived asset comes back with its name.

#include "bench/fuzz/FuzzQuiet.h"
#include "kit/camera-upload/VNKAsset.h"
#include "platform/photos/PhotoLibrary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// One folder for the whole run, removed when the process ends.
const std::string& libraryFolder() {
    // The lambda runs on the first call only, so every input reuses one folder. mkdtemp overwrites
    // the X's in place, which leaves pattern holding the real path.
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-photo-index-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        // atexit takes a plain function pointer, so its lambda cannot capture. A static can be
        // named without capture, and being built before the handler is registered, it is destroyed
        // only after the handler has run.
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return pattern;
    }();
    return folder;
}

void readAsset(const VNKAsset& asset) {
    (void)asset.filename().size();
    (void)asset.title().size();
    (void)asset.timeStamp();
    (void)asset.isValid();
    (void)asset.description();
    if (const auto* video = dynamic_cast<const VNKVideoAsset*>(&asset)) {
        (void)video->container();
        (void)video->contentType();
        (void)video->duration();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::quietLog();
    const std::string& folder = libraryFolder();
    {
        // The inner block closes the stream, flushing the bytes before openFolder reads them.
        // Truncation keeps the tail of a longer earlier input out of this one.
        std::ofstream out(folder + "/library.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto library = platform::photos::PhotoLibrary::openFolder(folder);
    if (!library) return 0;
    using platform::photos::MediaType;
    for (bool ascending : {true, false}) {
        auto fetch = library->fetchAssets({MediaType::Image, MediaType::Video}, ascending);
        // The cap bounds the work for an index listing many assets: 2 orders x 64 assets x 2 name
        // formats gives at most 256 round trips per input.
        for (size_t i = 0; i < fetch.count() && i < 64; ++i) {
            const auto rank = VNKAssetUtils::creationDateNameRank(fetch, i);
            for (int64_t format : {VNKAssetFileNameFormatOriginal, VNKAssetFileNameFormatCreationDate}) {
                auto asset = VNKAsset::assetWithSystemAsset(fetch.objectAtIndex(i), format, rank);
                if (!asset) continue;
                readAsset(*asset);
                auto back = VNKAsset::decode(asset->encode(), *library);
                readAsset(*back);
                // An asset with an empty unique ID is still decoded and read, but is not held to
                // the comparison.
                if (!asset->uniqueID().empty() && (back->uniqueID() != asset->uniqueID() || back->filename() != asset->filename()))
                    std::abort();
            }
        }
    }
    return 0;
}
