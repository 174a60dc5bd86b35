// A client profile file of arbitrary bytes, found by name in the user's profile folder the way a
// request's profile is, then asked what a playback decision asks of it. Nothing may crash, hang
// or grow without bound, whatever the file holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/fuzz/FuzzScratch.h"
#include "server/decision/ClientProfileManager.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/remote/RemoteObjects.h"
#include "server/remote/RemoteXml.h"
#include "server/runtime/XmlDocument.h"

namespace {

using namespace vorn::server;

// A plain movie the decision runs against every profile that reads.
constexpr const char* kMovie =
    "<MediaContainer size=\"1\"><Video ratingKey=\"7\" key=\"/library/metadata/7\" type=\"movie\" title=\"M\" duration=\"6000000\">"
    "<Media id=\"1\" duration=\"6000000\" bitrate=\"8000\" width=\"1920\" height=\"1080\" aspectRatio=\"1.78\" audioChannels=\"6\" "
    "audioCodec=\"ac3\" videoCodec=\"h264\" videoResolution=\"1080\" container=\"mkv\" videoFrameRate=\"24p\" videoProfile=\"high\">"
    "<Part id=\"1\" key=\"/library/parts/1/file.mkv\" duration=\"6000000\" file=\"/m/M.mkv\" size=\"6000000000\" container=\"mkv\">"
    "<Stream id=\"1\" streamType=\"1\" codec=\"h264\" index=\"0\" bitrate=\"7000\" level=\"41\" profile=\"high\" width=\"1920\" "
    "height=\"1080\" bitDepth=\"8\" frameRate=\"23.976\"/>"
    "<Stream id=\"2\" streamType=\"2\" selected=\"1\" codec=\"ac3\" index=\"1\" channels=\"6\" bitrate=\"640\" language=\"English\" "
    "languageCode=\"eng\" samplingRate=\"48000\"/>"
    "<Stream id=\"3\" streamType=\"3\" codec=\"srt\" index=\"2\" selected=\"1\" language=\"English\" languageCode=\"eng\"/>"
    "</Part></Media></Video></MediaContainer>";

void askProfile(const ClientProfilePtr& profile) {
    (void)profile->findDirectPlayVideoProfile("mkv", "h264", "ac3", "srt");
    (void)profile->findDirectPlayMusicProfile("mp3", "mp3");
    (void)profile->findDirectPlayPhotoProfile("jpeg");
    (void)profile->findDirectPlaySubtitleProfile("srt", "srt");
    for (uint32_t context : {kContextStreaming, kContextStatic}) {
        for (const char* protocol : {"http", "hls", "dash"}) {
            (void)profile->findVideoTranscodeTarget(context, protocol);
            (void)profile->findMusicTranscodeTarget(context, protocol);
            (void)profile->findSubtitleTranscodeTarget(context, protocol);
            (void)profile->findTranscodeTargetProfile(context, protocol);
        }
    }
    (void)profile->getPhotoTranscodeTarget();
    (void)profile->buildClientCapabilities();
    (void)profile->clone();

    XmlDocument document(kMovie, false);
    auto container = std::make_shared<VornContainer>(nullptr, "http://127.0.0.1:32400/library/metadata/7");
    XmlNodePtr element = document.getRootNode()->getChildElements().front();
    auto item = std::make_shared<VornItem>(nullptr, getItemType(*container, *element), container->url, *element);
    for (uint32_t context : {kContextStreaming, kContextStatic}) {
        DecisionRequest request;
        request.profile = profile;
        request.settings = std::make_shared<MediaSettings>();
        request.context = static_cast<int32_t>(context);
        request.protocol = context == kContextStatic ? "http" : "hls";
        request.container = container;
        request.item = item;
        (void)MediaDecisionEngine::decide(request);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& scratch = vorn::fuzz::FuzzScratch::shared();
    scratch.write("Fuzz.xml", reinterpret_cast<const char*>(data), size);
    // A new manager each time: its cache would answer the second read with the first file.
    ClientProfileManager manager(scratch.path() + "/", scratch.path() + "/shipped/");
    if (ClientProfilePtr profile = manager.getProfileByName("Fuzz")) askProfile(profile);
    return 0;
}
