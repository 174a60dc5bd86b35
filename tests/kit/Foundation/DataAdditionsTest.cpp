/*
 * Checks small helpers for bytes, text, arrays and folders. A refused input shows in the result,
 * as no value, empty data or false, and in some cases also in the log, where a memory sink added
 * just before the call and removed afterwards catches the reason. The compression test makes its
 * own streams with zlib to get framings the helper must turn down. The folder test works below a
 * temporary root named after the process id.
 */
#include "kit/Foundation/DataAdditions.h"
#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform::foundation;

namespace {
Data patterned(size_t n) {
    std::vector<uint8_t> bytes(n);
    // The product alone repeats every 256 bytes; the shifted index breaks that up. Byte 0 is 0,
    // while byte 256 is 0 ^ 2 = 2.
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((i * 31) ^ (i >> 7));
    return Data(std::move(bytes));
}
}  // namespace

TEST(DataAdditions, ZlibRoundTripsAcrossChunkBoundaries) {
    // Empty input gives empty data in both directions, which differs from the missing value that
    // stands for failure.
    EXPECT_EQ(vnk_compressedData(Data()), Data());
    EXPECT_EQ(vnk_decompressedData(Data()), Data());
    // The sizes lie at the smallest input, exactly on 65536, one byte past it, and at more than
    // four times that length.
    for (size_t n : {size_t(1), size_t(65536), size_t(65537), size_t(300000)}) {
        Data source = patterned(n);
        auto compressed = vnk_compressedData(source);
        ASSERT_TRUE(compressed) << n;
        EXPECT_EQ(compressed->bytes()[0], 0x78);  // zlib header
        EXPECT_EQ(vnk_decompressedData(*compressed), source) << n;
    }
}

TEST(DataAdditions, InflateRefusesRawAndGzipButKeepsTruncatedOutput) {
    Data source = patterned(5000);
    // Raw deflate and gzip framing of the same bytes.
    for (int windowBits : {-15, 31}) {
        z_stream s{};
        // Negative window bits ask zlib for raw deflate without a header, and 31 is the largest
        // window, 15, plus 16 for a gzip wrapper.
        ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound gives room for the worst case, so one call with Z_FINISH reaches the end of
        // the stream.
        std::vector<uint8_t> out(deflateBound(&s, uLong(source.length())));
        s.next_in = const_cast<Bytef*>(source.bytes().data());
        s.avail_in = uInt(source.length());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        // avail_out now holds the space left over, so this trims the buffer to the bytes written.
        out.resize(out.size() - s.avail_out);
        deflateEnd(&s);
        auto sink = std::make_shared<platform::log::MemorySink>();
        platform::log::LogFacility::shared().addSink(sink);
        EXPECT_FALSE(vnk_decompressedData(Data(out))) << windowBits;
        platform::log::LogFacility::shared().flush();
        // -3 is zlib's Z_DATA_ERROR, the answer to a missing or wrong zlib header.
        EXPECT_TRUE(sink->contains("Error inflating data: -3"));
        platform::log::LogFacility::shared().removeSink(sink);
    }
    auto compressed = *vnk_compressedData(source);
    auto cut = compressed.bytes();
    // Half a stream has a good header but no end. That is not treated as an error: the bytes
    // inflated so far come back and must be a prefix of the source.
    cut.resize(cut.size() / 2);
    auto partial = vnk_decompressedData(Data(cut));
    ASSERT_TRUE(partial);
    EXPECT_GT(partial->length(), 0u);
    EXPECT_LT(partial->length(), source.length());
    EXPECT_TRUE(std::equal(partial->bytes().begin(), partial->bytes().end(), source.bytes().begin()));
}

TEST(DataAdditions, HexSubsetsAndUtf8) {
    EXPECT_EQ(vnk_hexString(Data::fromString("abc")), "616263");
    // Digits are upper case and a leading zero is kept, so each byte gives two characters.
    EXPECT_EQ(vnk_hexString(Data(std::vector<uint8_t>{0x0f, 0xa0})), "0FA0");
    EXPECT_EQ(vnk_hexString(Data()), "");
    EXPECT_EQ(vnk_dataSubsetFromOffset(Data::fromString("abcdef"), 4), Data::fromString("ef"));
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    // An offset past the end is reported and gives empty data.
    EXPECT_EQ(vnk_dataSubsetFromOffset(Data::fromString("ab"), 5), Data());
    EXPECT_TRUE(sink->contains("Invalid parameter not satisfying: offset < self.length"));
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_EQ(vnk_utf8String(Data::fromString("h\xC3\xA9")), "h\xC3\xA9");
    // C3 opens a two-byte sequence, so on its own it is cut short and gives no string.
    EXPECT_FALSE(vnk_utf8String(Data::fromString("\xC3")));
    EXPECT_FALSE(vnk_utf8String(Data::fromString("\xC0\xAF")));  // overlong
}

TEST(DataAdditions, HeaderAndQueryTexts) {
    Dictionary headers{{"HOST", Value("239.0.0.250:32414")}, {"MAN", Value("\"ssdp:discover\"")}};
    // Each header ends with its own CRLF, and no blank line is added to close the block.
    EXPECT_EQ(vnk_HTTPHeadersStringValue(headers), "HOST: 239.0.0.250:32414\r\nMAN: \"ssdp:discover\"\r\n");
    EXPECT_EQ(vnk_HTTPHeadersStringValue(Dictionary{}), "");
    // A line that would break in two is left out, the others kept.
    EXPECT_EQ(vnk_HTTPHeadersStringValue(Dictionary{{"Name", Value("a\r\nPort: 1")}, {"Port", Value(2)}, {"X\nY", Value("z")}}),
              "Port: 2\r\n");
    // Keys and values are both escaped: the space becomes %20 and the inner & becomes %26, so it
    // cannot be taken for a separator.
    EXPECT_EQ(vnk_queryStringValue(Dictionary{{"a key", Value("b c&d")}, {"n", Value(3)}}), "a key=b%20c%26d&n=3");
    EXPECT_EQ(vnk_queryStringValue(Dictionary{}), "");
}

TEST(DataAdditions, ArraysSortAndPick) {
    Array one{Value("only")};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vnk_anyObject(one), Value("only"));
    EXPECT_TRUE(vnk_anyObject(Array{}).isNil());
    EXPECT_EQ(vnk_sortedArrayByComparingObjects(Array{Value(3), Value(1.5), Value(2)}), (Array{Value(1.5), Value(2), Value(3)}));
    Array queue{Value("c")};
    // The inserted items keep their own order in front of c; adding them one by one at the front
    // would give b, a, c.
    vnk_insertObjectsAtBeginningOfArray(queue, Array{Value("a"), Value("b")});
    EXPECT_EQ(queue, (Array{Value("a"), Value("b"), Value("c")}));
}

TEST(DataAdditions, EnsureDirectoryExists) {
    auto root = std::filesystem::temp_directory_path() / ("kittext-dirs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto fm = FileManager::defaultManager();
    platform::ErrorPtr error;
    EXPECT_TRUE(vnk_ensureDirectoryExistsAtPath(*fm, (root / "a/b").string(), &error));
    EXPECT_TRUE(std::filesystem::is_directory(root / "a/b"));
    std::filesystem::create_directories(root);
    { std::ofstream((root / "file").string()) << "x"; }
    EXPECT_TRUE(vnk_ensureDirectoryExistsAtPath(*fm, (root / "file").string(), &error));  // a file counts
    // A regular file stands in the middle of this path, so the folder cannot be made and the error
    // comes from POSIX.
    EXPECT_FALSE(vnk_ensureDirectoryExistsAtPath(*fm, (root / "file/sub").string(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), POSIXErrorDomain);
    EXPECT_TRUE(vnk_ensureDirectoryExistsAtURL(*fm, URL::fileURLWithPath((root / "c d").string()), &error));
    EXPECT_TRUE(std::filesystem::is_directory(root / "c d"));
    // A URL relative to a folder names a place inside that folder, never below the working one.
    std::string relativeName = "kittext-relative-" + std::to_string(::getpid());
    // The closing slash matters: without it a relative URL would replace the last path component
    // and resolve beside the root.
    auto folder = URL::URLWithString("file://" + root.string() + "/");
    ASSERT_TRUE(folder);
    auto inside = URL::URLWithStringRelativeToURL(relativeName + "/e", *folder);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(vnk_ensureDirectoryExistsAtURL(*fm, *inside, &error));
    EXPECT_TRUE(std::filesystem::is_directory(root / relativeName / "e"));
    EXPECT_FALSE(std::filesystem::exists(relativeName));
    // Clears the working folder in case the check above failed, since EXPECT lets the test go on.
    std::filesystem::remove_all(relativeName);
    std::filesystem::remove_all(root);
}
