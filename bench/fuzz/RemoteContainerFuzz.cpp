// Another server's answer (or the account service's) of arbitrary bytes, read into items the way
// a fetched container is, then titled, resolved, decided for a client and written back out.
// Nothing may crash, hang or read out of bounds, whatever the answer holds.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "bench/fuzz/FuzzScratch.h"
#include "server/decision/ClientProfileReader.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/decision/MediaDecisionItemMediaObject.h"
#include "server/remote/RemoteDocument.h"
#include "server/remote/RemoteXml.h"
#include "server/runtime/XmlDocument.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"

namespace {

using namespace vorn::server;

// Each input goes through account reading first and then, by the name of its root element, down
// one of two routes that build items. A MediaContainer root has its children made into items of
// one shared container; under another root, just the first child is tried. Both routes end in
// useItem, which runs the decision engine once per context against a profile built one time per
// process. Results are serialized as XML and JSON into streams that are thrown away, since
// reaching the code without a fault is the whole test.
constexpr const char* kProfile =
    "<Client name=\"Fuzz\"><TranscodeTargets>"
    "<VideoProfile context=\"streaming\" protocol=\"hls\" container=\"mpegts\" codec=\"h264\" audioCodec=\"aac,mp3\"/>"
    "<VideoProfile context=\"static\" container=\"mp4\" codec=\"h264\" audioCodec=\"aac\"/>"
    "<MusicProfile container=\"mp3\" codec=\"mp3\"/><PhotoProfile container=\"jpeg\"/>"
    "<SubtitleProfile container=\"srt\" codec=\"srt\"/></TranscodeTargets>"
    "<DirectPlayProfiles><VideoProfile container=\"mp4,mov,mkv\" codec=\"h264\" audioCodec=\"aac,ac3\" subtitleCodec=\"srt\"/>"
    "<MusicProfile container=\"mp3\" codec=\"mp3\"/><PhotoProfile container=\"jpeg,png\"/>"
    "<SubtitleProfile container=\"srt\" codec=\"srt\"/></DirectPlayProfiles>"
    "<CodecProfiles><VideoCodec name=\"h264\"><Limitations><UpperBound name=\"video.width\" value=\"1920\"/>"
    "<UpperBound name=\"video.level\" value=\"41\" isRequired=\"false\"/><UpperBound name=\"video.bitrate\" value=\"20000\"/>"
    "<Match name=\"video.profile\" regex=\"high|main\"/></Limitations></VideoCodec>"
    "<VideoAudioCodec name=\"*\"><Limitations><UpperBound name=\"audio.channels\" value=\"6\"/>"
    "<LowerBound name=\"audio.samplingRate\" value=\"22050.5\"/></Limitations></VideoAudioCodec></CodecProfiles>"
    "<ContainerProfiles><VideoContainer name=\"*\"><Limitations><UpperBound name=\"part.size\" value=\"40000000000\"/>"
    "</Limitations></VideoContainer><PhotoContainer name=\"*\"><Limitations><UpperBound name=\"media.width\" value=\"4096\"/>"
    "</Limitations></PhotoContainer></ContainerProfiles></Client>";

// The static is filled on the first call and shared by later inputs, so the profile is written and
// parsed once per process. A failed read, or a count of profiles other than one, leaves it null
// for good, and useItem then makes no decisions.
const ClientProfilePtr& profile() {
    static const ClientProfilePtr profile = [] {
        // The length leaves out the terminating NUL, so the file ends with the closing Client tag.
        const std::string path = vorn::fuzz::FuzzScratch::shared().write("Profile.xml", kProfile, std::char_traits<char>::length(kProfile));
        ClientProfileReader reader(path);
        return reader.read() && reader.profiles().size() == 1 ? reader.profiles().front() : nullptr;
    }();
    return profile;
}

void writeOut(const std::shared_ptr<Serializable>& object) {
    SerializationRequest request;
    std::ostringstream xml, json;
    object->serialize(std::make_shared<SerializationFormatterXml>(xml, request));
    object->serialize(std::make_shared<SerializationFormatterJson>(json, request));
}

// Expects the container to be filled already, because titles and decisions are handed it along
// with the item.
void useItem(const VornContainerPtr& container, const VornItemPtr& item) {
    std::string title;
    (void)item->buildDisplayTitle(title, container);
    (void)item->getRatingKey();
    (void)item->isMediaItem();
    // A property the item lacks is passed on as an empty URL, so that case is resolved too.
    for (const char* key : {"key", "thumb", "art"}) (void)item->getAbsoluteUrl(item->getPropertyOr(key, ""), true);
    for (const VornMediaPtr& media : item->media) {
        (void)item->indexOfMedia(media);
        for (const VornPartPtr& part : media->parts) {
            (void)media->indexOfPart(part);
            // One vector goes through the selected-stream call and all three typed calls; the loop
            // below reads whatever the last of them leaves in it.
            std::vector<VornStreamPtr> streams;
            part->appendSelectedStreams(streams);
            for (int type = 1; type <= 3; ++type) part->getStreamsOfType(type, streams);
            (void)part->hasIndexedSubtitle();
            for (const VornStreamPtr& stream : streams) {
                int index = 0;
                (void)stream->getIndex(&index);
                (void)stream->getContainer();
            }
        }
    }
    // Leaving here also skips the plain write of the item at the end, not just the decisions.
    if (!profile()) return;
    // Streaming is asked for over hls, the protocol the profile's streaming target names, and
    // static over http. Request and settings are built anew each round, so the second decision
    // starts from nothing the first one touched.
    for (int32_t context : {int32_t(kContextStreaming), int32_t(kContextStatic)}) {
        DecisionRequest request;
        request.profile = profile();
        request.settings = std::make_shared<MediaSettings>();
        request.context = context;
        request.protocol = context == int32_t(kContextStatic) ? "http" : "hls";
        request.container = container;
        request.item = item;
        MetadataItemDecisionInfoPtr decision = MediaDecisionEngine::decide(request);
        // No decision is an accepted outcome and simply writes nothing.
        if (decision) writeOut(std::make_shared<MediaDecisionVornItemMediaObject>(item, decision));
    }
    writeOut(std::make_shared<VornItemMediaObject>(item));
}

// What the account reading takes from the same kind of document.
void readAccount(const XmlDocument& document) {
    XmlNodeList users = document.findNodes("/user");
    if (users.empty()) return;
    (void)users.front()->getAttribute("username");
    (void)users.front()->getIntAttribute("id", 0);
    // The path is relative to the user element, so the version is read as a number only when the
    // attribute is there, while id above relies on its default of 0.
    if (!document.findNodes("@certificateVersion", users.front()).empty()) (void)users.front()->getIntAttribute("certificateVersion", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)vorn::fuzz::FuzzScratch::shared();
    // Declared outside the try so the document outlives it. Only the parse is guarded: an
    // exception from any later step is not caught here and ends the run as a failure.
    std::unique_ptr<XmlDocument> document;
    try {
        document = std::make_unique<XmlDocument>(std::string(reinterpret_cast<const char*>(data), size), false);
    } catch (const std::exception&) {
        return 0;
    }
    readAccount(*document);
    XmlNodePtr root = document->getRootNode();
    if (!root || !root->native()) return 0;
    // Another server, reached with its own token, so that no preference is asked for one.
    auto remote = RemoteDocument::create({"abcdef", "http://127.0.0.1:32400/", "token"}, profile(), 10, RemoteDocument::kNoCache);
    // With two children Video and Track, a MediaContainer root hands both to makeItem, while a
    // root of another name hands over Video alone, with a null document in place of the remote
    // one.
    if (xmlElementName(*root) != "MediaContainer") {
        // A play session's item is read from whatever root its answer has.
        XmlNodeList elements = root->getChildElements();
        auto container = std::make_shared<VornContainer>(nullptr, "/library/metadata/1");
        if (!elements.empty())
            if (VornItemPtr item = RemoteDocument::makeItem(nullptr, container, *elements.front())) useItem(container, item);
        return 0;
    }
    auto container = std::make_shared<VornContainer>(remote, "http://127.0.0.1:32400/library/sections/1/all");
    // Attributes are copied before any child is read, so makeItem gets a container that already
    // has its properties.
    for (auto& [name, value] : xmlAttributes(*root)) container->setProperty(name, value);
    for (const XmlNodePtr& child : root->getChildElements()) {
        VornItemPtr item = RemoteDocument::makeItem(remote, container, *child);
        // One child that yields no item ends the input: if the second of three fails, the first is
        // neither used nor written.
        if (!item) return 0;
        container->items.push_back(item);
    }
    // A separate pass, so that each item is used against the complete list and not one still
    // growing.
    for (const VornItemPtr& item : container->items) useItem(container, item);
    // The two size checks make both front() calls valid. This runs after useItem, so the decisions
    // above saw the media as first read, and the container written below shows any change made
    // here.
    if (container->items.size() == 1 && container->items.front()->media.size() == 1)
        (void)adoptIndirectMedia(container, container.get(), container->items.front()->media.front());
    writeOut(container);
    return 0;
}
