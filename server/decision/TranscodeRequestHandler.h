#pragma once
// The handler of the video, photo and music transcode paths: photo transcoding and the universal
// decision, which tells a client how it may play one item. It produces no transcoded stream.
#include "server/decision/PhotoTranscoder.h"
#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class TranscodeRequestHandler : public VornRequestHandler {
public:
    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

private:
    PhotoTranscoder photoTranscoder_;
};

}  // namespace vorn::server
