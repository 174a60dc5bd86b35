// Play queue and playlist source URIs ("library://<server>/directory/<path>") fed as arbitrary
// text, evaluated into item ids on a small real library: no crash, hang or SQLite error.
//   input: a byte choosing the target type and a limit, the URI, then on a line of its own the
//   account's restriction filter

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/fuzz/LibraryFuzzSupport.h"
#include "server/Library/LibraryPathEvaluator.h"
#include "server/database/Database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn::server;
    if (size == 0) return 0;
    auto& library = vorn::fuzz::FuzzLibrary::instance();
    static const int kTargetTypes[] = {-1, 1, 2, 4, 8, 10, 12, 13};
    const int targetType = kTargetTypes[data[0] % std::size(kTargetTypes)];
    const int limit = (data[0] & 0x80) ? 2 : -1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t newline = text.find('\n');
    const std::string uri = text.substr(0, newline);
    const std::string restriction = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    // Listings the library cannot answer itself are asked of the server's own API, which is
    // not running here: they list nothing.
    LibraryPathEvaluator::setContainerFetcher([](const std::string&, int) { return std::nullopt; });
    library.reset();
    if (!restriction.empty())
        for (int type : {1, 2, 8}) RestrictionFilters::instance()->set(1, type, restriction);
    library.arm();
    try {
        Database db;
        LibraryPathEvaluator evaluator(1, targetType);
        std::vector<int> ids;
        evaluator.evaluate(db, uri, ids, limit);
    } catch (const std::exception&) {
        // Refused: the queue is told it has nothing to play, or the request fails.
    }
    library.check(uri + " | " + restriction);
    library.reset();
    return 0;
}
