/*
 * Encrypts and decrypts byte strings with AES-256 in CBC mode, either with a key from the caller
 * or with one derived from a seed file on this machine. The stored-text calls load the seed,
 * creating it on first use, derive key and IV from it, and then share the padding helpers with the
 * caller-keyed calls; both end in the in-place cipher class. Text encrypted with the seed can be
 * read only while that same seed file exists, so the loading code never replaces an existing one.
 * One mutex guards seed loading and the record of swept paths.
 */
#include "server/runtime/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "server/base/Digest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

constexpr std::size_t kSeedLength = 32;
constexpr const char* kKeyFileName = "StoredTextKey.dat";
constexpr const char* kSeedTemporaryMarker = ".";
// Equals the number of X characters in the mkostemp template in createSeedFile; the two must
// change together for the sweep to recognize its files.
constexpr std::size_t kSeedTemporaryRandomLength = 6;

// Wipes key material on every way out of the stored-text calls.
struct StoredTextKey {
    unsigned char key[CryptoProviderAES::kKeyLength];
    unsigned char iv[CryptoProviderAES::kBlockLength];
    ~StoredTextKey() {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
};

// MD5 rounds over the previous round and the seed until 48 bytes exist: the same derivation
// as EVP_BytesToKey with MD5, no salt and one iteration.
void deriveStringKey(std::string seed, StoredTextKey& out) {
    std::string buffer;
    std::string previous;
    // Each MD5 gives 16 bytes, so three rounds fill the 48: the first two become the 32-byte key,
    // the third the 16-byte IV. Changing this derivation would make text that is already stored
    // unreadable.
    while (buffer.size() < sizeof out.key + sizeof out.iv) {
        previous = CryptoHash(CryptoHash::MD5, previous + seed).getBytes();
        buffer += previous;
    }
    std::memcpy(out.key, buffer.data(), sizeof out.key);
    std::memcpy(out.iv, buffer.data() + sizeof out.key, sizeof out.iv);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    OPENSSL_cleanse(previous.data(), previous.size());
    OPENSSL_cleanse(seed.data(), seed.size());
}

// Loops because read may return fewer bytes than asked for, and retries when a signal interrupts
// it. An end of file before length bytes gives false.
bool readExactly(int fd, unsigned char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    // Anything after the seed means the file is not ours.
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0;
}

// Has three outcomes: the 32 bytes, an empty string when the file cannot be opened, and an
// exception when its length is wrong or reading fails. O_NOFOLLOW makes the open fail if path
// itself is a symbolic link.
std::string readSeed(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::string();
    unsigned char seed[kSeedLength];
    bool ok = readExactly(fd, seed, sizeof seed);
    ::close(fd);
    std::string result = ok ? std::string(reinterpret_cast<char*>(seed), sizeof seed) : std::string();
    OPENSSL_cleanse(seed, sizeof seed);
    if (!ok) throw std::runtime_error("stored-text key file is damaged: " + path);
    return result;
}

// Writes the seed into a private sibling and links it into place, so a reader never sees a
// half-written key and two first uses cannot both win.
bool createSeedFile(const std::string& path) {
    // The temporary name is in the same folder because a hard link cannot cross file systems.
    std::string temp = path + kSeedTemporaryMarker + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const TemporaryFileClaim claim(fd);
    ::fchmod(fd, 0600);
    unsigned char seed[kSeedLength];
    // fsync comes before the link, so the final name does not appear before the content has been
    // flushed.
    bool ok = RAND_bytes(seed, sizeof seed) == 1 && writeFully(fd, seed, sizeof seed) && ::fsync(fd) == 0;
    OPENSSL_cleanse(seed, sizeof seed);
    ::close(fd);
    // Unlike rename, link does not replace an existing file. EEXIST therefore means another
    // creator was first, which counts as success: its seed stays and the caller reads that one.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(temp.c_str());
    return ok;
}

std::mutex& keyFileLock() {
    static std::mutex lock;
    return lock;
}

// Key files whose folder was swept in this process (under keyFileLock): a creation killed
// before it removed its sibling leaves one, and it is looked for once, not at every use.
std::set<std::string>& sweptKeyFiles() {
    static std::set<std::string> paths;
    return paths;
}

}  // namespace

// Copies a full key, and a full block of iv unless it is null, without knowing the real lengths;
// callers must have checked them. A null iv starts the chain from zeros.
CryptoProviderAES::CryptoProviderAES(const unsigned char* key, const unsigned char* iv) {
    std::memcpy(key_, key, sizeof key_);
    if (iv)
        std::memcpy(register_, iv, sizeof register_);
    else
        std::memset(register_, 0, sizeof register_);
}

CryptoProviderAES::~CryptoProviderAES() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(register_, sizeof register_);
}

void CryptoProviderAES::encrypt(unsigned char* buffer, std::size_t length) { run(true, buffer, length); }
void CryptoProviderAES::decrypt(unsigned char* buffer, std::size_t length) { run(false, buffer, length); }

void CryptoProviderAES::run(bool encrypting, unsigned char* buffer, std::size_t length) {
    // Only whole blocks are processed: of 35 bytes the first 32 are changed and the last 3 stay as
    // they were.
    length -= length % kBlockLength;
    if (length == 0) return;
    // Decryption chains on the last ciphertext block, which the in-place call overwrites.
    unsigned char nextRegister[kBlockLength] = {};
    if (!encrypting) std::memcpy(nextRegister, buffer + length - kBlockLength, kBlockLength);

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    // With padding off, the update call returns every whole block at once, so no final call is
    // needed and input and output lengths match.
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key_, register_, encrypting ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), buffer, &written, buffer, static_cast<int>(length)) == 1 &&
              static_cast<std::size_t>(written) == length;
    if (!ok) {
        logMessage(LOG_LEVEL_ERROR, "AES: cipher operation failed.");
        // Thrown before register_ is updated, so the chain stays where it was; the buffer's
        // content should not be relied on.
        throw std::runtime_error("AES cipher operation failed");
    }
    if (encrypting) std::memcpy(nextRegister, buffer + length - kBlockLength, kBlockLength);
    // Carries the last ciphertext block into the next call, so encrypting 32 bytes and then 32
    // more gives the same result as 64 at once.
    std::memcpy(register_, nextRegister, kBlockLength);
}

namespace {

// An empty IV is accepted; bytesOf turns it into null, which the provider reads as all zeros.
void checkKeyAndIv(const std::string& key, const std::string& iv) {
    if (key.size() != CryptoProviderAES::kKeyLength || (!iv.empty() && iv.size() != CryptoProviderAES::kBlockLength))
        throw std::invalid_argument("AES-256 needs a 32-byte key and a 16-byte IV");
}

std::string encryptPadded(const unsigned char* key, const unsigned char* iv, const std::string& data) {
    const std::size_t n = data.size();
    // Adds 1 to 16 bytes, zeros with the count in the last: 20 bytes become 32 ending in 12, and
    // 16 bytes become 32 ending in 16. A full block is added in that case so that the last byte is
    // always a count.
    const std::size_t m = n + CryptoProviderAES::kBlockLength - n % CryptoProviderAES::kBlockLength;
    std::string buffer(m, '\0');
    std::memcpy(buffer.data(), data.data(), n);
    buffer[m - 1] = static_cast<char>(m - n);
    CryptoProviderAES provider(key, iv);
    provider.encrypt(reinterpret_cast<unsigned char*>(buffer.data()), m);
    return buffer;
}

std::string decryptPadded(const unsigned char* key, const unsigned char* iv, const std::string& data) {
    const std::size_t n = data.size();
    if (n == 0) return std::string();
    const std::size_t blocks = (n + CryptoProviderAES::kBlockLength - 1) / CryptoProviderAES::kBlockLength;
    std::string buffer(blocks * CryptoProviderAES::kBlockLength, '\0');
    std::memcpy(buffer.data(), data.data(), n);
    CryptoProviderAES provider(key, iv);
    provider.decrypt(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    const std::size_t last = static_cast<unsigned char>(buffer.back());
    std::size_t length = n;
    // The last byte says how much to cut: 32 decrypted bytes ending in 12 give 20. A value above
    // 16 cannot be a count, so nothing is cut.
    if (last <= CryptoProviderAES::kBlockLength) length = last > n ? 0 : n - last;
    buffer.resize(length);
    return buffer;
}

const unsigned char* bytesOf(const std::string& text) {
    return text.empty() ? nullptr : reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string aesEncrypt(const std::string& key, const std::string& iv, const std::string& data) {
    checkKeyAndIv(key, iv);
    return encryptPadded(bytesOf(key), bytesOf(iv), data);
}

std::string aesDecrypt(const std::string& key, const std::string& iv, const std::string& data) {
    checkKeyAndIv(key, iv);
    return decryptPadded(bytesOf(key), bytesOf(iv), data);
}

std::string storedTextKeyPath() {
    // getApplicationSupportPath would make a folder of that name; this is a file in the root.
    return getApplicationSupportDirectory() + kKeyFileName;
}

std::string loadOrCreateStoredTextSeed(const std::string& path) {
    std::lock_guard<std::mutex> guard(keyFileLock());
    // insert reports true only for the first use of a path in this process. Sweeping under the
    // lock keeps it from removing a temporary file that another thread here is still writing.
    if (sweptKeyFiles().insert(path).second) removeAbandonedTemporaryFiles(path, kSeedTemporaryMarker, kSeedTemporaryRandomLength);
    // A damaged file throws here and is not replaced, since a new seed would give a different key
    // from the one used for existing text.
    std::string seed = readSeed(path);
    if (!seed.empty()) return seed;
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) ensureDirectoryExists(path.substr(0, slash));
    if (!createSeedFile(path)) {
        logMessage(LOG_LEVEL_ERROR, "Unable to create the stored-text key at %s (errno=%d).", path.c_str(), errno);
        throw std::runtime_error("unable to create the stored-text key");
    }
    // Reads the file back because the seed in place may be another process's. If the file exists
    // but cannot be opened, creation ends in EEXIST and this second read comes back empty.
    seed = readSeed(path);
    if (seed.empty()) throw std::runtime_error("unable to read the stored-text key");
    return seed;
}

std::string encryptString(const std::string& data) {
    StoredTextKey key;
    deriveStringKey(loadOrCreateStoredTextSeed(storedTextKeyPath()), key);
    // The result is raw bytes, a multiple of 16 long, and may contain zeros.
    return encryptPadded(key.key, key.iv, data);
}

std::string decryptString(const std::string& data) {
    StoredTextKey key;
    deriveStringKey(loadOrCreateStoredTextSeed(storedTextKeyPath()), key);
    return decryptPadded(key.key, key.iv, data);
}

std::string base64Encode(const std::string& bytes) {
    // Every started group of 3 bytes takes 4 characters: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a terminating zero, which lands on the string's own terminator,
    // and does not count it in n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return out;
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp needs equal lengths; its running time depends on that length and not on where
    // the bytes differ.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vorn::server
