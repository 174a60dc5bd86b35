// The bytes of a server-sent-events stream as a server sends them, in chunks of any size. Nothing may crash; every event
// handed on has data within the parser's cap, and cutting the stream differently must not change the events.

#include "platform/net/EventSource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::net::ServerSentEvent;
using platform::net::ServerSentEventParser;

std::vector<ServerSentEvent> eventsOf(const std::string& stream, size_t chunk) {
    ServerSentEventParser parser;
    std::vector<ServerSentEvent> events;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        parser.feed(stream.substr(at, chunk), [&](const ServerSentEvent& event) {
            if (event.data.size() > ServerSentEventParser::kMaxEventBytes) abort();
            if (event.event.empty()) abort();
            events.push_back(event);
        });
    }
    return events;
}

bool same(const std::vector<ServerSentEvent>& a, const std::vector<ServerSentEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].data != b[i].data || a[i].event != b[i].event || a[i].lastEventID != b[i].lastEventID) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = (data[0] & 0x1F) + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    // A stream cut between a CR and its LF is still one line break; the events are those of the whole stream.
    if (!same(eventsOf(stream, stream.size() + 1), eventsOf(stream, chunk))) abort();
    return 0;
}
