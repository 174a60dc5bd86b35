/*
 * Compares the digests of a short text with published answers, in hex and in raw bytes, and checks
 * the shape and distinctness of generated UUIDs. The table drives the digest test, so a further
 * algorithm needs only a new row there.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "server/base/Digest.h"
#include "server/base/Uuid.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

struct DigestCase {
    int algorithm;
    const char* abcDigest;
};

// FIPS 180 and RFC 1321 answers for "abc".
const DigestCase kDigestCases[] = {
    {CryptoHash::MD5, "900150983cd24fb0d6963f7d28e17f72"},
    {CryptoHash::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CryptoHash::SHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {CryptoHash::SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {CryptoHash::SHA384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {CryptoHash::SHA512,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
     "bd454d4423643ce80e2a9ac94fa54ca49f"},
};

}  // namespace

TEST(CryptoHash, KnownAnswersInRawAndHexForms) {
    for (const auto& c : kDigestCases) {
        CryptoHash hash(c.algorithm, "abc");
        EXPECT_EQ(hash.getText(), c.abcDigest) << c.algorithm;
        // The raw form must be the same digest as the hex text, at half its length: SHA1 has 40
        // hex digits and 20 bytes.
        EXPECT_EQ(hash.getBytes(), fromHex(c.abcDigest)) << c.algorithm;
        EXPECT_EQ(hash.getBytes().size(), CryptoHash::digestLength(c.algorithm));
    }
    // Unknown algorithm numbers are refused on construction, before a digest can be asked for.
    EXPECT_THROW(CryptoHash(6, "abc"), std::invalid_argument);
    EXPECT_THROW(CryptoHash(-1, "abc"), std::invalid_argument);
}

TEST(DigestAndUuid, Sha1AndUuidTexts) {
    EXPECT_EQ(CryptoHash(CryptoHash::SHA1, "abc").getText(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::string uuid = generateUuid();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(uuid, generateUuid());
}

TEST(TextHelpers, UuidsAreVersionFourAndDistinct) {
    std::string a = generateUuid(), b = generateUuid();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    // The character at index 19 carries the variant in its top two bits, binary 10, which leaves
    // only 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}
