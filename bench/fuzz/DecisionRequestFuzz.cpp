// A universal decision request's parameters fed arbitrary text (settings, profile name and the
// profile extra directives), read as the request handler reads them, then decided for one of a
// few library items: no crash, hang, sanitizer report or runaway memory.
//   input: a byte choosing the item (low bits) and the route (high bits), then the query string

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/base/Text.h"
#include "server/base/UrlSplitting.h"
#include "server/decision/ClientProfileManager.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/http/HttpRequest.h"
#include "server/remote/RemoteObjects.h"
#include "server/remote/RemoteXml.h"
#include "server/runtime/XmlDocument.h"

namespace {

using namespace vorn::server;

const char* const kItems[] = {
    "<Video type='movie' title='M' duration='7000000'><Media id='1' videoResolution='1080' bitrate='8000'><Part id='1' "
    "container='mkv' duration='7000000'><Stream id='1' streamType='1' codec='h264' width='1920' height='1080' level='41' "
    "bitDepth='8'/><Stream id='2' streamType='2' codec='dts' channels='6' selected='1'/><Stream id='3' streamType='3' "
    "codec='srt' languageCode='eng'/></Part></Media><Media id='2'><Part id='2' container='mp4'><Stream id='4' streamType='1' "
    "codec='hevc' width='3840' height='2160'/><Stream id='5' streamType='2' codec='aac' channels='2'/></Part></Media></Video>",
    "<Track type='track' title='T' duration='200000'><Media id='3' audioCodec='flac'><Part id='3' container='flac'><Stream id='6' "
    "streamType='2' codec='flac' channels='2' samplingRate='96000' bitDepth='24'/></Part></Media></Track>",
    "<Photo type='photo' title='P'><Media id='4' width='4000' height='3000'><Part id='4' container='jpeg'/></Media></Photo>",
};

struct Item {
    std::shared_ptr<XmlDocument> document;
    VornContainerPtr container;
    VornItemPtr item;
};

Item readItem(const std::string& element) {
    Item read;
    read.document = std::make_shared<XmlDocument>("<MediaContainer size='1'>" + element + "</MediaContainer>", false);
    read.container = std::make_shared<VornContainer>(nullptr, "http://127.0.0.1:1/library/metadata/1");
    for (auto& [name, value] : xmlAttributes(*read.document->getRootNode())) read.container->setProperty(name, value);
    XmlNodePtr node = read.document->getRootNode()->getChildElements().at(0);
    read.item = std::make_shared<VornItem>(nullptr, getItemType(*read.container, *node), read.container->url, *node);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The shipped profiles; no user profiles.
    static const std::string profiles =
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources/Profiles/").string();
    static ClientProfileManager manager("/nonexistent-vorn-profiles/", profiles);
    static const Item items[] = {readItem(kItems[0]), readItem(kItems[1]), readItem(kItems[2])};
    const Item& item = items[data[0] % std::size(items)];

    HttpRequest request;
    request.method = "GET";
    static const char* const kPaths[] = {"/video/", "/audio/", "/subtitles/", "/photo/"};
    request.uri = std::string(kPaths[(data[0] >> 4) % std::size(kPaths)]) + ":/transcode/universal/decision?" +
                  std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    request.prepare(nullptr);
    if (!splitUrl(request.uri, request.pathComponents, request.parameters, request.query)) return 0;
    // The item is given here rather than fetched: without a path the request stops after
    // reading everything else.
    request.parameters.erase("path");
    if (!request.parameters.count("X-Vorn-Client-Profile-Name")) request.parameters["X-Vorn-Client-Profile-Name"] = "Generic";

    TranscodeUniversalRequest universal(request, &manager);
    if (!universal.profile) return 0;
    DecisionRequest decision;
    decision.profile = universal.profile;
    decision.settings = universal.settings;
    decision.context = universal.context;
    decision.protocol = universal.protocol;
    decision.container = item.container;
    decision.item = item.item;
    // As the request reads them once it has the item.
    if (!tryParseInt32(request.parameters["mediaIndex"], decision.mediaIndex)) decision.mediaIndex = -1;
    if (!tryParseInt32(request.parameters["partIndex"], decision.partIndex)) decision.partIndex = 0;
    decision.audioOnly = universal.audioOnly;
    decision.subtitlesOnly = universal.subtitlesOnly;
    if (decision.mediaIndex < -1 || decision.mediaIndex >= static_cast<int32_t>(item.item->media.size())) decision.mediaIndex = -1;
    (void)MediaDecisionEngine::decide(decision);
    return 0;
}
