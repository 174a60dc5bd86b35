#pragma once
// The reader of the shared items, used by the widget (and, for the keychain addressing and the
// now-playing record, by the app): asks the selected server for its home hubs and turns the hubs
// worth showing into directory records whose items link back into the app.

#include "app/widgetdata/VNExtensionDataRecords.h"
#include "platform/foundation/XMLDocument.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using VNExtensionDataDirectoryPtr = std::shared_ptr<VNExtensionDataDirectory>;
using VNExtensionDataItemPtr = std::shared_ptr<VNExtensionDataItem>;

class VNExtensionDataSource {
public:
    using Completion = std::function<void(const std::vector<VNExtensionDataDirectoryPtr>& directories, bool needsPin, bool userIsManaged)>;

    static std::optional<std::string> URIScheme();
    static std::string keychainName();
    static std::string keychainAccessGroup();
    static std::optional<std::string> lastMediaTypeString();

    // The whole fetch. Blocks until the server's answer is handled (at most the 10 s request
    // timeout); called on the main thread it logs the fault and answers nothing, as it could
    // never return there.
    static std::vector<VNExtensionDataDirectoryPtr> topShelfItemsMaxCountPerHubPreferLastMediaType(size_t maxCount,
                                                                                                   bool preferLastMediaType);
    // The fetch on a background queue; the block runs once, on the main queue.
    static void topShelfItemsMaxCountPerHubPreferLastMediaTypeCompletionBlock(size_t maxCount, bool preferLastMediaType,
                                                                              Completion completion);

    // The directories of a hubs answer, after the now-playing one.
    static void appendDirectoriesFromHubsDocument(std::vector<VNExtensionDataDirectoryPtr>& result,
                                                  const platform::foundation::XMLDocument& document, size_t maxCount,
                                                  const std::optional<std::string>& preferredMediaType, const std::string& serverURI,
                                                  const std::string& serverToken, const std::string& serverTitle);

    static VNExtensionDataDirectoryPtr hubForNowPlayingWithInfo(const VNExtensionNowPlayingInfo& info, const std::string& serverURI,
                                                                const std::string& serverToken);
    static VNExtensionDataDirectoryPtr hub(const std::string& hubTitle, const std::vector<platform::foundation::XMLNode>& elements,
                                           size_t maxCount, const std::string& serverURI, const std::string& serverToken,
                                           const std::string& serverTitle, bool continueWatching);
    static VNExtensionDataItemPtr buildContentItemWithElement(const platform::foundation::XMLElement& element, const std::string& serverURI,
                                                              const std::string& serverToken, bool continueWatching);
    static std::string URLForTypeKeyDisplay(const std::string& type, const std::string& key, bool display);
    static std::string titleForTypeElement(const std::string& type, const platform::foundation::XMLElement& element);

    // The signed 32-bit number at the start of an attribute's text (0 when none, clamped).
    static int32_t integerValue(const std::optional<std::string>& text);
    // "yyyy-MM-dd" as "MMM d, yyyy" (calendar year); nothing for text of another form.
    static std::optional<std::string> dayText(const std::string& isoDay);
};
