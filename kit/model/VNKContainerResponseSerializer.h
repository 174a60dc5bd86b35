#pragma once
// Turns a parsed "MediaContainer" answer into a container of the class its request path calls
// for (the root, the library list, play queues, playlists, related content and so on).

#include "kit/model/VNKContainer.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/XMLDocument.h"

#include <functional>
#include <memory>
#include <string>

class VNKContentSource;

class VNKContainerResponseSerializer {
public:
    // The name of the container class for a request path. Later rules win over earlier ones; the
    // library and play-queue rules use the content source's paths when one is given.
    static std::string containerClassNameForPath(const std::string& path, const std::shared_ptr<VNKContentSource>& contentSource = nullptr);
    // Null unless the root element is "MediaContainer". A class that is not built into this
    // program reads as a plain VNKContainer.
    static VNKContainerPtr containerFromXMLDocumentURL(const platform::foundation::XMLDocument& document,
                                                       const platform::foundation::URL& URL,
                                                       const std::shared_ptr<VNKContentSource>& contentSource = nullptr);
    // The same on the shared background queue; the completion runs there.
    static void containerFromXMLDocumentURLCompletion(platform::foundation::XMLDocument document, platform::foundation::URL URL,
                                                      std::function<void(const VNKContainerPtr&)> completion,
                                                      std::shared_ptr<VNKContentSource> contentSource = nullptr);
    // Makes this the reader of server content sources' container answers: a parsed XML answer is
    // mapped off the main thread and stamped (activity, parameters, caller's path, parents,
    // source); anything else is a "VNKDeviceError" 2 error with the answer under "responseObject".
    // Runs once at start-up; calling it again changes nothing.
    static void installServerContentSourceReader();
};
