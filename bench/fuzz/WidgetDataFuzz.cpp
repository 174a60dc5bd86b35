// Feeds arbitrary bytes as what the Today widget reads, a record archive (first byte 0) or a hubs
// answer: nothing may crash, and each directory built comes back whole from its archive.

#include "app/widgetdata/VNExtensionDataSource.h"
#include "bench/fuzz/FuzzQuiet.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/XMLDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::foundation::Data;
using platform::foundation::KeyedArchiver;
using platform::foundation::Value;

// The first byte picks one of two routes for the bytes after it. The archive route unarchives them
// and reads whatever known type comes out, with no expectation about the content. The hubs route
// parses them as XML, builds directories, and sends each through the archiver and back, aborting
// when the copy differs.
void readItem(const VNExtensionDataItem& item) {
    // Pointers let the loop visit the seven optional texts without copying them; one that is
    // absent is skipped.
    for (const auto* text :
         {&item.identifier, &item.type, &item.title, &item.displayURL, &item.playURL, &item.imageURLString, &item.serverURI}) {
        if (*text) (void)(*text)->size();
    }
    (void)item.duration.value_or(0);
    (void)item.currentPosition.value_or(0);
    (void)item.hasPlayedToEnd.value_or(0);
    (void)item.hash();
}

void readArchive(const uint8_t* data, size_t size) {
    // The value is then tried as each of three types, and a type that does not match is passed
    // over.
    const Value value = VNExtensionUnarchive(Data(std::vector<uint8_t>(data, data + size)));
    if (auto info = value.objectAs<VNExtensionNowPlayingInfo>()) {
        (void)VNExtensionDataSource::hubForNowPlayingWithInfo(*info, "http://127.0.0.1:1", "token");
        (void)info->hash();
    }
    if (auto item = value.objectAs<VNExtensionDataItem>()) readItem(*item);
    if (auto directory = value.objectAs<VNExtensionDataDirectory>()) {
        for (const auto& item : directory->items) readItem(*item);
        (void)directory->hash();
    }
}

void readHubs(const uint8_t* data, size_t size) {
    auto document = platform::foundation::XMLDocument::documentWithBytes(data, size);
    if (!document) return;
    static const std::optional<std::string> preferences[] = {std::nullopt, "television", "movie", "music"};
    std::vector<VNExtensionDataDirectoryPtr> directories;
    // The size excludes the selector byte. At 13 the number passed is 1 + 13 % 8 = 6 and the
    // preference is index 1, television. As 4 divides 8, each number from 1 to 8 is tied to one
    // preference.
    VNExtensionDataSource::appendDirectoriesFromHubsDocument(directories, document, 1 + size % 8, preferences[size % 4],
                                                             "http://127.0.0.1:1", "token", "Server");
    for (const auto& directory : directories) {
        if (!directory) std::abort();
        auto archive = KeyedArchiver::archivedDataWithRootObject(Value(directory));
        if (!archive) std::abort();
        auto back = VNExtensionUnarchive(*archive).objectAs<VNExtensionDataDirectory>();
        // The title is compared besides isEqual, so losing it is caught whatever isEqual looks at.
        if (!back || !back->isEqual(*directory) || back->title != directory->title) std::abort();
        for (size_t i = 0; i < directory->items.size(); ++i) {
            const auto& was = *directory->items[i];
            const auto& is = *back->items[i];
            // The token handed in when the directories were built must not come back: a restored
            // item that has a server token fails the check.
            if (is.title != was.title || is.playURL != was.playURL || is.duration != was.duration ||
                is.currentPosition != was.currentPosition || is.serverToken)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::quietLog();
    // An empty input has no selector byte to read.
    if (size == 0) return 0;
    if (data[0] == 0) {
        readArchive(data + 1, size - 1);
    } else {
        readHubs(data + 1, size - 1);
    }
    return 0;
}
