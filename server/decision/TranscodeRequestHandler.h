#pragma once
// The handler of the video, photo and music transcode paths. Until media decisions and
// transcoding are built it answers 501.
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
