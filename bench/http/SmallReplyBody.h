#pragma once
// The bytes of the small reply the HTTP load benchmarks serve: about the size of the embedded
// server's identity answer.
#include <string>

namespace vorn::bench {

inline const std::string& smallReplyBody() {
    static const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"0\" "
        "machineIdentifier=\"0123456789abcdef0123456789abcdef01234567\" version=\"0.9.12.9.1\">\n"
        "</MediaContainer>\n";
    return body;
}

}  // namespace vorn::bench
