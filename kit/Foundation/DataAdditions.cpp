/*
 * Helpers over the platform's value types, nearly all of them free functions that read their input
 * and hand back a new value. Compression has two layers: deflate and inflate run zlib over the
 * input in pieces of ChunkSize and pass the output on to a block, while vnk_compressedData and
 * vnk_decompressedData gather those pieces into one Data. Sorting rests on compareValues, which
 * orders two values or reports that they have no order. Two pieces of changing state outlive a
 * call, the looked-up kit bundle and the random generator, and each has its own mutex.
 */
#include "kit/Foundation/DataAdditions.h"

#include "kit/Foundation/StringAdditions.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/HttpRedirects.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <random>

using namespace platform::foundation;

namespace {

constexpr size_t ChunkSize = 65536;

// -1, 0, 1 for comparable pairs; nothing for pairs without a compare.
std::optional<int> compareValues(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        double x = a.doubleValue(), y = b.doubleValue();
        // Two integers are kept out of the double comparison, because a double holds integers
        // exactly only up to 2^53: 9007199254740993 and 9007199254740992 would come out equal.
        // With a double on either side both are read as doubles, so 1 and 1.0 are equal.
        if (a.type() != Value::Type::Double && b.type() != Value::Type::Double) {
            if (a.type() == Value::Type::UInt || b.type() == Value::Type::UInt) {
                bool aNeg = a.type() == Value::Type::Int && a.intValue() < 0, bNeg = b.type() == Value::Type::Int && b.intValue() < 0;
                // The signs are settled first, so uintValue is asked only for values of zero and
                // up. Int -1 against UInt 5 answers -1 here; its bits read as unsigned would make
                // it the larger one.
                if (aNeg != bNeg) return aNeg ? -1 : 1;
                uint64_t u = a.uintValue(), v = b.uintValue();
                return u < v ? -1 : u > v ? 1 : 0;
            }
            int64_t i = a.intValue(), j = b.intValue();
            return i < j ? -1 : i > j ? 1 : 0;
        }
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString()) {
        int c = a.string()->compare(*b.string());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.date() && b.date()) return *a.date() < *b.date() ? -1 : *b.date() < *a.date() ? 1 : 0;
    return std::nullopt;
}

std::mutex kitBundleMutex;
// The flag is kept apart from the pointer because a missing bundle is a result too: with the
// pointer alone, a null would start a new lookup on every call.
struct KitBundleSlot {
    bool looked = false;
    std::shared_ptr<Bundle> bundle;
};
// Hold kitBundleMutex for as long as the returned reference is in use.
KitBundleSlot& kitBundleSlot() {
    static KitBundleSlot slot;
    return slot;
}

}  // namespace

Value vnk_anyObject(const Array& array) {
    if (array.empty()) return {};
    static std::mutex m;
    // One generator for the process, seeded once. Drawing a number changes its state, so the draw
    // needs the lock; the indexing afterwards does not.
    static std::mt19937 random{std::random_device{}()};
    uint32_t r;
    {
        std::lock_guard g(m);
        r = uint32_t(random());
    }
    return array[r % array.size()];
}

Array vnk_sortedArrayByComparingObjects(const Array& array) {
    Array sorted = array;
    // The sort is stable, so values that compare equal, such as 1 and 1.0, stay in the order they
    // came in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Value& a, const Value& b) {
        auto c = compareValues(a, b);
        VNK_PARAMETER_ASSERT_TEXT(c.has_value(),
                                  "[obj1 respondsToSelector:@selector(compare:)] && [obj2 respondsToSelector:@selector(compare:)]");
        return c.value_or(0) < 0;
    });
    return sorted;
}

Array vnk_deepCopy(const Array& array) { return array; }
Array vnk_mutableDeepCopy(const Array& array) { return array; }
Dictionary vnk_deepCopy(const Dictionary& dictionary) { return dictionary; }
Dictionary vnk_mutableDeepCopy(const Dictionary& dictionary) { return dictionary; }

void vnk_insertObjectsAtBeginningOfArray(Array& receiver, const Array& objects) {
    // Inserted as one range, which keeps their order: [a, b] before [c] gives [a, b, c], where
    // single inserts at the front would give [b, a, c].
    receiver.insert(receiver.begin(), objects.begin(), objects.end());
}

std::shared_ptr<Bundle> vornKitBundle() {
    std::lock_guard g(kitBundleMutex);
    auto& slot = kitBundleSlot();
    if (!slot.looked) {
        slot.looked = true;
        if (auto path = Bundle::mainBundle()->pathForResourceOfType("VornKit", "bundle")) slot.bundle = Bundle::bundleWithPath(*path);
    }
    return slot.bundle;
}

void vnk_resetVornKitBundle() {
    std::lock_guard g(kitBundleMutex);
    // A fresh slot clears the flag along with the pointer, so the next vornKitBundle looks again.
    // Bundles handed out earlier live on through their callers' shared pointers.
    kitBundleSlot() = KitBundleSlot{};
}

std::optional<std::string> vnk_utf8String(const Data& data) {
    const auto& b = data.bytes();
    size_t i = 0;
    while (i < b.size()) {
        uint8_t c = b[i];
        // n is how many continuation bytes the lead byte announces; 99 marks a byte that cannot
        // lead, such as a stray continuation byte. The length check after it also catches a
        // sequence cut off by the end of the data, before the loop reads b[i + k].
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
        if (n == 99 || i + n >= b.size()) return std::nullopt;
        // The mask keeps the lead byte's payload bits, and each continuation byte adds six more.
        // For E2 82 AC, n is 2 and the mask 0x0f, so cp goes 0x2, 0x82, 0x20AC.
        uint32_t cp = n == 0 ? c : c & (0x3f >> n);
        for (size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xc0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (b[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return std::nullopt;
        i += n + 1;
    }
    return data.toString();
}

Data vnk_dataSubsetFromOffset(const Data& data, uint64_t offset) {
    // An offset equal to the length fails the assertion too. The test below repeats the condition
    // so that, where execution goes on, the result is empty data instead of a range starting past
    // the end.
    VNK_PARAMETER_ASSERT_TEXT(offset < data.length(), "offset < self.length");
    if (offset >= data.length()) return Data();
    return Data(std::vector<uint8_t>(data.bytes().begin() + std::ptrdiff_t(offset), data.bytes().end()));
}

std::string vnk_hexString(const Data& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.length() * 2);
    for (uint8_t b : data.bytes()) {
        // High half first, so 0x2F becomes "2F"; every byte gives two digits, which is why twice
        // the length is reserved.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool deflate(const Data& data, const VNKDataPieceBlock& block) {
    z_stream stream{};
    // The 15 window bits select the zlib format, and inflate below passes the same number to read
    // it back.
    int status = deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        VN_LOG_ERROR("Error deflating data: " + std::to_string(status));
        return false;
    }
    std::vector<uint8_t> out(ChunkSize);
    const auto& input = data.bytes();
    size_t offset = 0;
    do {  // an empty input still runs once, with finish, so the stream is complete
        size_t length = std::min(ChunkSize, input.size() - offset);
        // Finish goes with the last piece only. An input of 150000 bytes runs as 65536, 65536 and
        // 18928, and just the third reaches the full size and closes the stream.
        int flush = offset + length >= input.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<Bytef*>(input.data() + offset);
        stream.avail_in = uInt(length);
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(ChunkSize);
            // The zlib function of the same name, chosen over this one by its argument types.
            status = ::deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                VN_LOG_ERROR("Error deflating data: " + std::to_string(status));
                return false;
            }
            // The length is what zlib wrote in this round and can be 0, since it may hold input
            // back until later. A completely filled buffer means more output may be waiting, so
            // the loop runs again before new input is set.
            if (block) block(out.data(), ChunkSize - stream.avail_out);
        } while (stream.avail_out == 0);
        offset += length;
    } while (offset < input.size());
    deflateEnd(&stream);
    return true;
}

bool inflate(const Data& data, const VNKDataPieceBlock& block) {
    z_stream stream{};
    int status = inflateInit2(&stream, 15);
    if (status != Z_OK) {
        VN_LOG_ERROR("Error inflating data: " + std::to_string(status));
        return false;
    }
    std::vector<uint8_t> out(ChunkSize);
    const auto& input = data.bytes();
    size_t offset = 0;
    bool ended = false;
    while (offset < input.size() && !ended) {
        size_t length = std::min(ChunkSize, input.size() - offset);
        stream.next_in = const_cast<Bytef*>(input.data() + offset);
        stream.avail_in = uInt(length);
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(ChunkSize);
            status = ::inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR is left out on purpose of this list: zlib reports it when a round can
            // make no progress, as after output that exactly filled the buffer, and the stream is
            // still usable. Pieces passed to the block before a failure are not taken back.
            if (status == Z_NEED_DICT || status == Z_STREAM_ERROR || status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
                inflateEnd(&stream);
                VN_LOG_ERROR("Error inflating data: " + std::to_string(status));
                return false;
            }
            if (block) block(out.data(), ChunkSize - stream.avail_out);
            // The end of the stream stops both loops, so input behind it is not decoded.
            if (status == Z_STREAM_END) ended = true;
        } while (stream.avail_out == 0 && !ended);
        offset += length;
    }
    inflateEnd(&stream);
    return true;
}

std::optional<Data> vnk_compressedData(const Data& data) {
    // Empty data stays empty here, although deflate would turn it into a complete stream with a
    // few bytes. vnk_decompressedData mirrors this, so empty data survives the round trip.
    if (data.empty()) return data;
    std::vector<uint8_t> collected;
    if (!deflate(data, [&](const uint8_t* bytes, size_t length) { collected.insert(collected.end(), bytes, bytes + length); }))
        return std::nullopt;
    return Data(std::move(collected));
}

std::optional<Data> vnk_decompressedData(const Data& data) {
    if (data.empty()) return data;
    std::vector<uint8_t> collected;
    // On failure the pieces collected so far are dropped; callers get all of the output or
    // nothing.
    if (!inflate(data, [&](const uint8_t* bytes, size_t length) { collected.insert(collected.end(), bytes, bytes + length); }))
        return std::nullopt;
    return Data(std::move(collected));
}

std::string vnk_HTTPHeadersStringValue(const Dictionary& dictionary) {
    std::string out;
    for (const auto& [key, value] : dictionary) {
        // Made once, so the text that is checked is the very text that is written.
        std::string text = value.description();
        // A name a user typed, or one taken from another server's answer, would start lines of
        // its own at a line break: a discovery answer naming another port or another kind of
        // device. Such a line is left out.
        if (!platform::runtime::isSendableHeaderField(key, text)) continue;
        out += key + ": " + text + "\r\n";
    }
    // Each line carries its own line break, but the blank line that ends a header block is not
    // part of the result.
    return out;
}

std::string vnk_queryStringValue(const Dictionary& dictionary) {
    std::string out;
    for (const auto& key : dictionary.allKeys()) {
        if (!out.empty()) out += "&";
        // The value alone is encoded; the key is written as it stands and has to be valid query
        // text already. Each pair adds at least "=", so the test for an empty text finds only the
        // first pair.
        out += key + "=" + vnk_URLEncodedString(dictionary.objectForKey(key).description());
    }
    return out;
}

bool vnk_ensureDirectoryExistsAtPath(FileManager& fileManager, const std::string& path, platform::ErrorPtr* outError) {
    // For a path that exists, nothing is created and outError is left as it was.
    if (fileManager.fileExistsAtPath(path)) return true;
    return fileManager.createDirectoryAtPath(path, true, outError);
}

bool vnk_ensureDirectoryExistsAtURL(FileManager& fileManager, const URL& url, platform::ErrorPtr* outError) {
    // The path of a relative URL as written would name a place below the working directory.
    return vnk_ensureDirectoryExistsAtPath(fileManager, url.absoluteURL().value_or(url).path(), outError);
}

bool VNKURLPathAllowedCharacter(unsigned char c) { return isAllowedInURL(URLCharacterSet::PathAllowed, c); }
bool VNKURLQueryAllowedCharacter(unsigned char c) { return isAllowedInURL(URLCharacterSet::QueryAllowed, c); }
