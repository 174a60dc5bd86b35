#pragma once
// Byte-at-a-time reader of a request line and header block.
#include <cstddef>

namespace vorn::server {

class HttpRequest;

class RequestParser {
public:
    enum class Result { bad, complete, more };

    RequestParser() { reset(); }
    void reset();
    Result consume(HttpRequest& request, char byte);

private:
    enum class State {
        methodStart,
        inMethod,
        inUri,
        versionH,
        versionT1,
        versionT2,
        versionP,
        versionSlash,
        majorStart,
        inMajor,
        minorStart,
        inMinor,
        expectingNewline1,
        headerLineStart,
        headerContinuation,
        headerName,
        beforeHeaderValue,
        headerValue,
        expectingNewline2,
        expectingFinalNewline,
    };
    State state_ = State::methodStart;
};

}  // namespace vorn::server
