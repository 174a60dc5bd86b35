#include "platform/security/Keychain.h"
#include "platform/base/FileContents.h"
#include "platform/foundation/SandboxPaths.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/SymbolicLink.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace platform::security {

using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

namespace {

using json = nlohmann::json;
using Items = std::map<std::pair<std::string, std::string>, std::vector<uint8_t>>;  // (service, account)

constexpr char Magic[4] = {'V', 'K', 'C', '1'};
constexpr size_t KeyLength = 32, NonceLength = 12, TagLength = 16;

ErrorPtr keychainError(int64_t code, const std::string& text) {
    return Error::make(KeychainErrorDomain, code, Dictionary{{LocalizedDescriptionKey, Value(text)}});
}

bool safeGroupName(const std::string& group) {
    if (group.empty()) return true;
    if (group == "." || group == "..") return false;
    for (unsigned char c : group)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

std::string baseName(const std::string& group) { return group.empty() ? "default" : group; }

// Holds an exclusive flock on "<dir>/<group>.lock" for its life. The wait goes on through a
// signal: the process's handlers ask for no restart, and the holder may be another process.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        int result;
        while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::optional<std::vector<uint8_t>> readFile(const std::string& path) { return readFileBytes(path); }

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Whether a file that could not be read is really missing. One that is there but cannot be read
// at this moment (no descriptor left, an I/O error, a link to a disk not mounted) is neither
// missing nor damaged.
bool isMissing(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec) return false;
    return !platform::runtime::isSymbolicLink(path);
}

// The group's key, made on first need. Nothing when it cannot be read or made.
std::optional<std::vector<uint8_t>> loadKey(const std::string& path, bool create) {
    if (auto key = readFile(path)) {
        if (key->size() == KeyLength) return key;
        return std::nullopt;
    }
    if (!create || !isMissing(path)) return std::nullopt;
    std::vector<uint8_t> key(KeyLength);
    if (RAND_bytes(key.data(), int(key.size())) != 1) return std::nullopt;
    if (!writeFileAtomically(path, key)) return std::nullopt;
    return key;
}

std::optional<std::vector<uint8_t>> seal(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out(sizeof Magic + NonceLength + plain.size() + TagLength);
    std::memcpy(out.data(), Magic, sizeof Magic);
    uint8_t* nonce = out.data() + sizeof Magic;
    if (RAND_bytes(nonce, int(NonceLength)) != 1) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nonce + NonceLength, &len, plain.data(), int(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, nonce + NonceLength + total, &len) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(TagLength), nonce + NonceLength + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> open(const std::vector<uint8_t>& key, const std::vector<uint8_t>& sealed) {
    if (sealed.size() < sizeof Magic + NonceLength + TagLength || std::memcmp(sealed.data(), Magic, sizeof Magic) != 0) return std::nullopt;
    const uint8_t* nonce = sealed.data() + sizeof Magic;
    size_t cipherLength = sealed.size() - sizeof Magic - NonceLength - TagLength;
    std::vector<uint8_t> plain(cipherLength + 1);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    std::vector<uint8_t> tag(nonce + NonceLength + cipherLength, nonce + NonceLength + cipherLength + TagLength);
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &len, nonce + NonceLength, int(cipherLength)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(TagLength), tag.data()) == 1;
    int finalLen = 0;
    ok = ok && EVP_DecryptFinal_ex(ctx, plain.data() + len, &finalLen) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    plain.resize(size_t(len + finalLen));
    return plain;
}

std::vector<uint8_t> encodeItems(const Items& items) {
    json list = json::array();
    for (const auto& [k, v] : items) list.push_back(json::array({k.first, k.second, json::binary(v)}));
    return json::to_cbor(list);
}

std::optional<Items> decodeItems(const std::vector<uint8_t>& bytes) {
    json list = json::from_cbor(bytes, true, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    Items items;
    for (const auto& e : list) {
        if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_string() || !e[2].is_binary()) return std::nullopt;
        items[{e[0].get<std::string>(), e[1].get<std::string>()}] =
            std::vector<uint8_t>(e[2].get_binary().begin(), e[2].get_binary().end());
    }
    return items;
}

struct GroupFiles {
    std::string items, key, lock;
};

GroupFiles filesFor(const std::string& dir, const std::string& group) {
    std::string base = dir + "/" + baseName(group);
    return {base + ".keychain", base + ".key", base + ".lock"};
}

enum class ItemsRead {
    Read,           // the items, or none when the group has no file yet
    Undecryptable,  // damaged, or without the key that wrote it
    Failed,         // there, but it (or its key) cannot be read at this moment
};

// The items of a group; a file that cannot be read or decrypted reads as no items with an error
// line (never with its content).
Items loadItems(const GroupFiles& files, ItemsRead* state) {
    *state = ItemsRead::Read;
    auto sealed = readFile(files.items);
    if (!sealed && isMissing(files.items)) return {};
    auto key = sealed ? readFile(files.key) : std::nullopt;
    if (!sealed || (!key && !isMissing(files.key))) {
        *state = ItemsRead::Failed;
        VN_LOG_ERROR("Keychain file " + files.items + " or its key cannot be read at the moment");
        return {};
    }
    if (key && key->size() != KeyLength) key.reset();
    std::optional<std::vector<uint8_t>> plain = key ? open(*key, *sealed) : std::nullopt;
    std::optional<Items> items = plain ? decodeItems(*plain) : std::nullopt;
    if (!items) {
        *state = ItemsRead::Undecryptable;
        VN_LOG_ERROR("Keychain file " + files.items + " cannot be read; it is treated as holding no items");
        return {};
    }
    return *items;
}

}  // namespace

std::optional<Data> InMemoryKeychainBackend::read(const std::string& group, const std::string& service, const std::string& account,
                                                  ErrorPtr*) {
    std::lock_guard g(m_);
    auto it = items_.find({group, service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool InMemoryKeychainBackend::write(const std::string& group, const std::string& service, const std::string& account, const Data& data,
                                    ErrorPtr*) {
    std::lock_guard g(m_);
    items_[{group, service, account}] = data;
    return true;
}

bool InMemoryKeychainBackend::remove(const std::string& group, const std::string& service, const std::string& account, ErrorPtr*) {
    std::lock_guard g(m_);
    items_.erase({group, service, account});
    return true;
}

std::optional<Data> FileKeychainBackend::read(const std::string& group, const std::string& service, const std::string& account,
                                              ErrorPtr* outError) {
    if (!safeGroupName(group)) {
        if (outError) *outError = keychainError(-50, "Invalid access group name.");
        return std::nullopt;
    }
    std::lock_guard g(m_);
    auto files = filesFor(directory_, group);
    if (!std::filesystem::exists(files.items)) return std::nullopt;
    FileLock lock(files.lock);
    ItemsRead state = ItemsRead::Read;
    Items items = loadItems(files, &state);
    if (state != ItemsRead::Read && outError) *outError = keychainError(-25300, "The keychain file cannot be read.");
    auto it = items.find({service, account});
    if (it == items.end()) return std::nullopt;
    return Data(it->second);
}

namespace {
// "<path>.corrupt", or "<path>.corrupt.<n>" when earlier copies are already there.
std::optional<std::string> freeAsideName(const std::string& path) {
    std::string name = path + ".corrupt";
    for (int n = 1; n <= 1000; ++n) {
        std::error_code ec;
        if (!std::filesystem::exists(name, ec) && !ec) return name;
        name = path + ".corrupt." + std::to_string(n);
    }
    return std::nullopt;
}

// Moves the unreadable items file and its key (when there is one) out of the way, with an error
// line naming where they went. False when either could not be moved; nothing is lost then either.
bool setAsideUnreadable(const GroupFiles& files) {
    auto itemsAside = freeAsideName(files.items);
    if (!itemsAside || ::rename(files.items.c_str(), itemsAside->c_str()) != 0) {
        VN_LOG_ERROR("Keychain file " + files.items + " cannot be read and cannot be set aside; it is left as it is");
        return false;
    }
    std::string keyNote = "no key file";
    std::error_code ec;
    if (std::filesystem::exists(files.key, ec)) {
        auto keyAside = freeAsideName(files.key);
        if (!keyAside || ::rename(files.key.c_str(), keyAside->c_str()) != 0) {
            VN_LOG_ERROR("Keychain key " + files.key + " cannot be set aside; the unreadable file stays at " + *itemsAside);
            return false;
        }
        keyNote = "its key to " + *keyAside;
    }
    VN_LOG_ERROR("Keychain file " + files.items + " cannot be read; moved it to " + *itemsAside + " and " + keyNote +
                 ", and starting the group over");
    return true;
}

template <class Edit>
bool editItems(const std::string& directory, const std::string& group, ErrorPtr* outError, Edit&& edit) {
    if (!safeGroupName(group)) {
        if (outError) *outError = keychainError(-50, "Invalid access group name.");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (!ec && ::chmod(directory.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec) {
        // On a read-only mount even a folder that is there and private already fails here: the
        // reason and the folder tell that from one that is missing.
        const std::string text = "The keychain folder " + directory + " cannot be made or kept private: " + ec.message() + ".";
        VN_LOG_ERROR(text);
        if (outError) *outError = keychainError(-61, text);
        return false;
    }
    auto files = filesFor(directory, group);
    FileLock lock(files.lock);
    if (!lock.locked()) {
        if (outError) *outError = keychainError(-61, "The keychain cannot be locked.");
        return false;
    }
    ItemsRead state = ItemsRead::Read;
    Items items = loadItems(files, &state);
    // Written now, the file would hold only this edit and every other item would be gone.
    if (state == ItemsRead::Failed) {
        if (outError) *outError = keychainError(-61, "The keychain file cannot be read.");
        return false;
    }
    const bool unreadable = state == ItemsRead::Undecryptable;
    if (!edit(items)) return true;  // nothing changed
    // The group starts over with a new key so it works again, but the old bytes may still be
    // recoverable (a restored key, a repaired file): they are moved aside, never overwritten.
    if (unreadable && !setAsideUnreadable(files)) {
        if (outError) *outError = keychainError(-61, "The unreadable keychain file cannot be set aside.");
        return false;
    }
    // A group set aside has no key any more, so it gets a new one here; so does a damaged key that
    // no items file was sealed with. A key that is there but cannot be read now is never replaced:
    // should the items write fail after it, their file would be left sealed with a key that is gone.
    auto key = loadKey(files.key, true);
    if (!key && readFile(files.key)) {
        std::vector<uint8_t> fresh(KeyLength);
        if (RAND_bytes(fresh.data(), int(fresh.size())) == 1 && writeFileAtomically(files.key, fresh)) key = fresh;
    }
    std::optional<std::vector<uint8_t>> sealed = key ? seal(*key, encodeItems(items)) : std::nullopt;
    if (!sealed || !writeFileAtomically(files.items, *sealed)) {
        VN_LOG_ERROR("Keychain file " + files.items + " cannot be written");
        if (outError) *outError = keychainError(-61, "The keychain file cannot be written.");
        return false;
    }
    return true;
}
}  // namespace

bool FileKeychainBackend::write(const std::string& group, const std::string& service, const std::string& account, const Data& data,
                                ErrorPtr* outError) {
    std::lock_guard g(m_);
    return editItems(directory_, group, outError, [&](Items& items) {
        items[{service, account}] = data.bytes();
        return true;
    });
}

bool FileKeychainBackend::remove(const std::string& group, const std::string& service, const std::string& account, ErrorPtr* outError) {
    if (!safeGroupName(group)) {
        if (outError) *outError = keychainError(-50, "Invalid access group name.");
        return false;
    }
    std::lock_guard g(m_);
    if (!std::filesystem::exists(filesFor(directory_, group).items)) return true;
    return editItems(directory_, group, outError, [&](Items& items) { return items.erase({service, account}) > 0; });
}

namespace {
std::mutex defaultMutex;
std::shared_ptr<KeychainBackend>& defaultBackendSlot() {
    static std::shared_ptr<KeychainBackend> slot;
    return slot;
}
}  // namespace

std::shared_ptr<KeychainBackend> Keychain::defaultBackend() {
    std::lock_guard g(defaultMutex);
    auto& slot = defaultBackendSlot();
    if (!slot) {
        std::string root;
        if (const char* sandbox = std::getenv("VORN_SANDBOX"); sandbox && *sandbox)
            root = sandbox;
        else if (const char* home = std::getenv("HOME"); home && *home)
            root = std::string(home) + "/.vorn";
        else
            root = ".vorn";
        slot = std::make_shared<FileKeychainBackend>(foundation::SandboxPaths::absoluteFromLaunchDirectory(root + "/Keychain"));
    }
    return slot;
}

void Keychain::setDefaultBackend(std::shared_ptr<KeychainBackend> backend) {
    std::lock_guard g(defaultMutex);
    defaultBackendSlot() = std::move(backend);
}

Keychain::Keychain(std::string service, std::string accessGroup, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), group_(std::move(accessGroup)), backend_(backend ? std::move(backend) : defaultBackend()) {}

std::optional<Data> Keychain::dataForKey(const std::string& key, ErrorPtr* outError) const {
    return backend_->read(group_, service_, key, outError);
}

bool Keychain::setDataForKey(const Data& data, const std::string& key, ErrorPtr* outError) {
    return backend_->write(group_, service_, key, data, outError);
}

std::optional<std::string> Keychain::stringForKey(const std::string& key, ErrorPtr* outError) const {
    auto data = dataForKey(key, outError);
    if (!data) return std::nullopt;
    return data->toString();
}

bool Keychain::setStringForKey(const std::string& value, const std::string& key, ErrorPtr* outError) {
    return setDataForKey(Data::fromString(value), key, outError);
}

bool Keychain::removeItemForKey(const std::string& key, ErrorPtr* outError) { return backend_->remove(group_, service_, key, outError); }

}  // namespace platform::security
