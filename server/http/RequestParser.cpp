#include "server/http/RequestParser.h"

#include "server/http/HttpRequest.h"

namespace vorn::server {

namespace {

// Bytes are classified as signed values: 0x80-0xFF are never control bytes nor token bytes.
bool isChar(int c) { return c >= 0 && c <= 127; }
bool isControl(int c) { return (c >= 0 && c <= 31) || c == 127; }
bool isSeparator(int c) {
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
        case '{':
        case '}':
        case ' ':
        case '\t': return true;
        default: return false;
    }
}
bool isToken(int c) { return isChar(c) && !isControl(c) && !isSeparator(c); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

void RequestParser::reset() { state_ = State::methodStart; }

RequestParser::Result RequestParser::consume(HttpRequest& request, char byte) {
    const int c = static_cast<signed char>(byte);
    switch (state_) {
        case State::methodStart:
            if (!isToken(c)) return Result::bad;
            request.method.push_back(byte);
            state_ = State::inMethod;
            return Result::more;
        case State::inMethod:
            if (c == ' ') {
                state_ = State::inUri;
                return Result::more;
            }
            if (!isToken(c)) return Result::bad;
            request.method.push_back(byte);
            return Result::more;
        case State::inUri:
            if (c == '\r' || c == '\n') {
                request.versionMajor = 1;
                request.versionMinor = 0;
                state_ = State::expectingFinalNewline;
                return Result::more;
            }
            if (c == ' ') {
                state_ = State::versionH;
                return Result::more;
            }
            if (isControl(c)) return Result::bad;
            request.uri.push_back(byte);
            return Result::more;
        case State::versionH:
            if (c == ' ') return Result::more;
            if (c != 'H' && c != 'R') return Result::bad;
            state_ = State::versionT1;
            return Result::more;
        case State::versionT1:
            if (c != 'T') return Result::bad;
            state_ = State::versionT2;
            return Result::more;
        case State::versionT2:
            if (c != 'S' && c != 'T') return Result::bad;
            state_ = State::versionP;
            return Result::more;
        case State::versionP:
            if (c != 'P') return Result::bad;
            state_ = State::versionSlash;
            return Result::more;
        case State::versionSlash:
            if (c != '/') return Result::bad;
            request.versionMajor = 0;
            request.versionMinor = 0;
            state_ = State::majorStart;
            return Result::more;
        case State::majorStart:
            if (!isDigit(c)) return Result::bad;
            request.versionMajor = request.versionMajor * 10 + (c - '0');
            state_ = State::inMajor;
            return Result::more;
        case State::inMajor:
            if (c == '.') {
                state_ = State::minorStart;
                return Result::more;
            }
            if (!isDigit(c) || request.versionMajor > 99999) return Result::bad;
            request.versionMajor = request.versionMajor * 10 + (c - '0');
            return Result::more;
        case State::minorStart:
            if (!isDigit(c)) return Result::bad;
            request.versionMinor = request.versionMinor * 10 + (c - '0');
            state_ = State::inMinor;
            return Result::more;
        case State::inMinor:
            if (c == '\r') {
                state_ = State::expectingNewline1;
                return Result::more;
            }
            if (!isDigit(c) || request.versionMinor > 99999) return Result::bad;
            request.versionMinor = request.versionMinor * 10 + (c - '0');
            return Result::more;
        case State::expectingNewline1:
            if (c != '\n') return Result::bad;
            state_ = State::headerLineStart;
            return Result::more;
        case State::headerLineStart:
            if (c == '\r') {
                state_ = State::expectingFinalNewline;
                return Result::more;
            }
            if ((c == ' ' || c == '\t') && !request.headers.empty()) {
                state_ = State::headerContinuation;
                return Result::more;
            }
            if (!isToken(c)) return Result::bad;
            request.headers.emplace_back(std::string(1, byte), std::string());
            state_ = State::headerName;
            return Result::more;
        case State::headerContinuation:
            if (c == ' ' || c == '\t') return Result::more;
            if (c == '\r') {
                state_ = State::expectingNewline2;
                return Result::more;
            }
            if (isControl(c)) return Result::bad;
            request.headers.back().second.push_back(byte);
            state_ = State::headerValue;
            return Result::more;
        case State::headerName:
            if (c == ':') {
                state_ = State::beforeHeaderValue;
                return Result::more;
            }
            if (!isToken(c)) return Result::bad;
            request.headers.back().first.push_back(byte);
            return Result::more;
        case State::beforeHeaderValue:
            if (c == ' ') {
                state_ = State::headerValue;
                return Result::more;
            }
            if (c < 0) return Result::bad;
            request.headers.back().second.push_back(byte);
            state_ = State::headerValue;
            return Result::more;
        case State::headerValue:
            if (c == '\r') {
                state_ = State::expectingNewline2;
                return Result::more;
            }
            if (isControl(c)) return Result::bad;
            request.headers.back().second.push_back(byte);
            return Result::more;
        case State::expectingNewline2:
            if (c != '\n') return Result::bad;
            state_ = State::headerLineStart;
            return Result::more;
        case State::expectingFinalNewline:
            if (c != '\n') return Result::bad;
            return Result::complete;
    }
    return Result::bad;
}

}  // namespace vorn::server
