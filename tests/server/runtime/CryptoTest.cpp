/*
 * Checks AES-CBC encryption and its padding, Base64, secret comparison, the key file behind stored
 * texts and the creation of temporary files. The cipher works in place on string buffers, so the
 * padding tests can encrypt with aesEncrypt and then decrypt with the bare CryptoProviderAES to
 * see the padding that aesDecrypt would strip. The key file tests run on the FreshInstall fixture:
 * the first use creates a seed file, and later uses must read it back unchanged, since texts
 * already encrypted depend on it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/runtime/Crypto.h"
#include "server/runtime/Paths.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// NIST SP 800-38A F.2.5/F.2.6, CBC-AES256.
const char* kNistKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kNistIv = "000102030405060708090a0b0c0d0e0f";
// Four blocks of 16 bytes, written as 128 hex digits, which lets the test below split the data
// between calls in different ways.
const char* kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kNistCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// Gives the cipher direct access to the string's own storage. The pointer holds only while the
// string lives and is not resized.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

TEST(CryptoProviderAES, NistVectorsAndTheChainCarriesAcrossCalls) {
    const std::string key = fromHex(kNistKey), iv = fromHex(kNistIv);
    std::string buffer = fromHex(kNistPlain);
    CryptoProviderAES encryptor(bytes(key), bytes(iv));
    // Two calls of two blocks each must equal one call of four: the register carries over.
    encryptor.encrypt(bytes(buffer), 32);
    encryptor.encrypt(bytes(buffer) + 32, 32);
    EXPECT_EQ(buffer, fromHex(kNistCipher));

    CryptoProviderAES decryptor(bytes(key), bytes(iv));
    // The cut falls after one block here and after two when encrypting: the result must depend on
    // the order of the blocks, not on how they are grouped into calls.
    decryptor.decrypt(bytes(buffer), 16);
    decryptor.decrypt(bytes(buffer) + 16, 48);
    EXPECT_EQ(buffer, fromHex(kNistPlain));
}

TEST(CryptoProviderAES, NoIvMeansZeroChainingRegister) {
    const std::string key = fromHex(kNistKey);
    std::string a(16, 'x'), b(16, 'x');
    CryptoProviderAES(bytes(key)).encrypt(bytes(a), 16);
    // The temporary IV string lives until the end of the whole statement, so its pointer is still
    // valid while encrypt runs.
    CryptoProviderAES(bytes(key), bytes(std::string(16, '\0'))).encrypt(bytes(b), 16);
    EXPECT_EQ(a, b);
}

TEST(AesPadding, LengthsAndPaddingLayout) {
    const std::string key = fromHex(kNistKey), iv = fromHex(kNistIv);
    // Data that already fills its last block gets a whole block of padding, 16 bytes to 32,
    // because the final byte must always be a padding count.
    EXPECT_EQ(aesEncrypt(key, iv, std::string(16, 'a')).size(), 32u);

    // The plaintext of an empty message is fifteen zero bytes and the count 16.
    std::string empty = aesEncrypt(key, iv, "");
    // The raw decrypt below writes 16 bytes in place, so a shorter result has to stop the test
    // here.
    ASSERT_EQ(empty.size(), 16u);
    CryptoProviderAES(bytes(key), bytes(iv)).decrypt(bytes(empty), 16);
    EXPECT_EQ(empty, std::string(15, '\0') + '\x10');

    // Three bytes of data: twelve zero bytes then the count 13 (X9.23 layout).
    std::string three = aesEncrypt(key, iv, "abc");
    CryptoProviderAES(bytes(key), bytes(iv)).decrypt(bytes(three), 16);
    EXPECT_EQ(three, "abc" + std::string(12, '\0') + '\x0d');

    // The range crosses the block boundaries at 16 and 32. The size formula gives 16 for n = 15,
    // 32 for n = 16 and 48 for n = 33.
    for (std::size_t n = 0; n <= 33; ++n) {
        std::string data;
        // The cast keeps the low byte, so i = 7 gives 260 and is stored as 4. The bytes differ
        // from one another, which makes a swapped or repeated block show up.
        for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(i * 37 + 1);
        std::string sealed = aesEncrypt(key, iv, data);
        EXPECT_EQ(sealed.size(), n + 16 - n % 16) << n;
        EXPECT_EQ(aesDecrypt(key, iv, sealed), data) << n;
    }
}

TEST(AesPadding, DecryptingGarbageNeverFailsAndKeysAreChecked) {
    const std::string key = fromHex(kNistKey);
    std::string wrongKey = key;
    // Flipping one bit keeps the key at its valid length, so the call gets past the length check
    // and really decrypts with a wrong key.
    wrongKey[0] ^= 1;
    std::string sealed = aesEncrypt(key, "", "some account answer");
    std::string opened;
    EXPECT_NO_THROW(opened = aesDecrypt(wrongKey, "", sealed));
    // A wrong key is not reported as an error; the caller gets other bytes back and has to judge
    // them by their content.
    EXPECT_NE(opened, "some account answer");
    EXPECT_EQ(aesDecrypt(key, "", ""), "");
    // A partial block is zero-filled, never read past.
    EXPECT_NO_THROW(aesDecrypt(key, "", "short"));
    EXPECT_THROW(aesEncrypt("too short", "", "x"), std::invalid_argument);
    EXPECT_THROW(aesDecrypt(key, "bad iv", "x"), std::invalid_argument);
}

TEST(Base64, Rfc4648Vectors) {
    // The lengths 0 to 6 go twice through each remainder of three: one byte left over ends in two
    // '=', two bytes in one, none without padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64Encode(in), out) << in;
    // No line breaks, whatever the length.
    std::string long64 = base64Encode(std::string(300, '\xff'));
    // 300 bytes are 100 groups of three, and each group becomes four characters.
    EXPECT_EQ(long64.size(), 400u);
    EXPECT_EQ(long64.find('\n'), std::string::npos);
}

TEST(ConstantTimeEquals, ComparesWholeSecrets) {
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_TRUE(constantTimeEquals("0123abcd", "0123abcd"));
    // The difference sits in the last character, so a comparison that stopped early would miss it;
    // the next line checks that a mere prefix is not equal.
    EXPECT_FALSE(constantTimeEquals("0123abcd", "0123abce"));
    EXPECT_FALSE(constantTimeEquals("0123abcd", "0123abc"));
    EXPECT_FALSE(constantTimeEquals("", "x"));
}

using StoredTextKey = FreshInstall;

TEST_F(StoredTextKey, MadeOnFirstUsePrivateAndReused) {
    const std::string path = storedTextKeyPath();
    // Checked before the first encryption, so the file found afterwards must come from
    // encryptString itself.
    EXPECT_FALSE(fileExists(path));
    std::string sealed = encryptString("account answer");
    ASSERT_TRUE(fileExists(path));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string seed = readWholeFile(path);
    EXPECT_EQ(seed.size(), 32u);

    // The next run reads the same key back and leaves the file alone.
    EXPECT_EQ(decryptString(sealed), "account answer");
    // Key and IV both come from the stored seed, so the same text encrypts to the same bytes each
    // time. Any change to the derivation makes texts that are already stored unreadable.
    EXPECT_EQ(encryptString("account answer"), sealed);
    EXPECT_EQ(readWholeFile(path), seed);

    // The key and IV are EVP_BytesToKey(MD5, no salt, one round) of the seed.
    unsigned char key[32], iv[16];
    // MD5 yields 16 bytes at a time, so three chained digests fill the 32-byte key and the 16-byte
    // IV. The return value is the key length, 32.
    ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                             static_cast<int>(seed.size()), 1, key, iv),
              32);
    EXPECT_EQ(aesEncrypt(std::string(reinterpret_cast<char*>(key), 32), std::string(reinterpret_cast<char*>(iv), 16), "account answer"),
              sealed);
}

TEST_F(StoredTextKey, NeverTheSameAcrossInstallations) {
    TempDir other;
    const std::string a = loadOrCreateStoredTextSeed(root.path + "/a/StoredTextKey.dat");
    const std::string b = loadOrCreateStoredTextSeed(other.path + "/StoredTextKey.dat");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // Asking again for the first path must return the first seed, even though another one was made
    // in between.
    EXPECT_EQ(loadOrCreateStoredTextSeed(root.path + "/a/StoredTextKey.dat"), a);
}

TEST_F(StoredTextKey, DamagedKeyFileIsRefusedNotReplaced) {
    const std::string path = root.path + "/StoredTextKey.dat";
    {
        // The inner block closes the stream, so the nine bytes are in the file before the loader
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << "too short";
    }
    EXPECT_THROW(loadOrCreateStoredTextSeed(path), std::runtime_error);
    // Replacing it would lose every text encrypted with the old key.
    EXPECT_EQ(readWholeFile(path), "too short");
}

TEST_F(StoredTextKey, WhatAKilledCreationLeftGoesAtTheFirstUse) {
    // Killed before the link: a sibling with a seed that never became the key.
    const std::string unlinked = root.path + "/a/StoredTextKey.dat";
    ASSERT_TRUE(createDirectory(root.path + "/a"));
    { std::ofstream(unlinked + ".Xy12Z9") << std::string(32, 's'); }
    // The leftover is dated back by an hour to count as abandoned. The second case below needs no
    // such dating, because there the leftover is a hard link to the key file itself.
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    // utimensat takes the access time first and the modification time second; both are set back.
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, (unlinked + ".Xy12Z9").c_str(), times, 0), 0);
    EXPECT_EQ(loadOrCreateStoredTextSeed(unlinked).size(), 32u);
    EXPECT_FALSE(fileExists(unlinked + ".Xy12Z9"));

    // Killed after it: a second name of the key, however recent.
    const std::string linked = root.path + "/b/StoredTextKey.dat";
    ASSERT_TRUE(createDirectory(root.path + "/b"));
    const std::string seed(32, 'k');
    { std::ofstream(linked, std::ios::binary) << seed; }
    // Both names now lead to the same file, so removing the extra one must leave the key's content
    // intact, as the last check confirms.
    ASSERT_EQ(::link(linked.c_str(), (linked + ".Q7r2Lm").c_str()), 0);
    EXPECT_EQ(loadOrCreateStoredTextSeed(linked), seed);
    EXPECT_FALSE(fileExists(linked + ".Q7r2Lm"));
    EXPECT_EQ(readWholeFile(linked), seed);
}

TEST(TemporaryFiles, CreatedExclusivelyForThisUserOnly) {
    std::string path;
    // The function fills in the path and returns an open descriptor; closing it and removing the
    // file are left to the caller.
    int fd = createTemporaryFile(path);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::close(fd);
    // The name is fresh: opening it exclusively again must fail.
    EXPECT_LT(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    ::unlink(path.c_str());
}
