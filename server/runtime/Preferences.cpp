#include "server/runtime/Preferences.h"

#include "platform/runtime/SymbolicLink.h"
#include "server/base/Text.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ServerEventManager.h"

#include <boost/lexical_cast.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::server {

namespace {

// Values longer than this read as their default, as the platform store's fixed buffer would.
constexpr std::size_t kMaxTextBytes = 4094;

bool isDigits(const std::string& s, std::size_t from) {
    if (from >= s.size()) return false;
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::string escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
    }
    return out;
}

std::string lowercase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

int32_t preferenceParseInt(const std::string& text) {
    // lexical_cast alone lets a few forms through that are not plain decimal numbers.
    std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (!isDigits(text, start)) throw boost::bad_lexical_cast(typeid(std::string), typeid(int32_t));
    return boost::lexical_cast<int32_t>(text);
}

// Not lexical_cast: it reads by the process-wide locale, where "0.5" may not be a number.
double preferenceParseDouble(const std::string& text) {
    double value = 0;
    if (!tryParseDouble(text, value)) throw boost::bad_lexical_cast(typeid(std::string), typeid(double));
    return value;
}

// ---- Preference ----

Preference::Preference(const std::string& key, const std::string& def, uint32_t f, const std::string& g)
    : id(key), defaultValue(def), type(1), flags(f), group(g) {}

Preference::Preference(const std::string& key, const char* def, uint32_t f, const std::string& g)
    : Preference(key, std::string(def), f, g) {}

Preference::Preference(const std::string& key, bool def, uint32_t f, const std::string& g)
    : id(key), defaultValue(def ? "true" : "false"), type(0), flags(f), group(g) {}

Preference::Preference(const std::string& key, int32_t def, uint32_t f, const std::string& g)
    : id(key), defaultValue(std::to_string(def)), type(2), flags(f), group(g) {}

bool Preference::getDefaultBool() const { return type == 0 && defaultValue == "true"; }
std::string Preference::getDefaultString() const { return type == 1 ? defaultValue : std::string(); }
int32_t Preference::getDefaultInt() const { return type == 2 ? preferenceParseInt(defaultValue) : 0; }
double Preference::getDefaultDouble() const { return type == 3 ? preferenceParseDouble(defaultValue) : 0.0; }

std::string Preference::getTypeName() const {
    switch (type) {
        case 0: return "bool";
        case 2: return "int";
        case 3: return "double";
        default: return "text";
    }
}

PreferenceSynthetic::PreferenceSynthetic(const std::string& key, bool def, bool v)
    : Preference(key, def, 0, ""), value(v ? "true" : "false") {}

// ---- Preferences ----

namespace {
std::recursive_mutex& instanceMutex() {
    static std::recursive_mutex m;
    return m;
}
std::atomic<bool> gInstanceReady{false};
Preferences* gInstance = nullptr;
}  // namespace

Preferences* Preferences::instance() {
    if (gInstanceReady.load(std::memory_order_acquire)) return gInstance;
    std::lock_guard<std::recursive_mutex> guard(instanceMutex());
    // A call made on this thread while the table is being registered (for instance by a log
    // line) gets the store as it stands, which is what publishing it first is for.
    if (gInstance) return gInstance;
    gInstance = new MacPreferences();
    registerServerPreferences(*gInstance);
    gInstanceReady.store(true, std::memory_order_release);
    return gInstance;
}

void Preferences::resetForTests() {
    std::lock_guard<std::recursive_mutex> guard(instanceMutex());
    gInstanceReady.store(false, std::memory_order_release);
    // Never deleted, since callers may still hold pointers to preferences inside it, but kept
    // reachable so that a leak check tells it from a real leak.
    static auto* retired = new std::vector<Preferences*>();
    if (gInstance) retired->push_back(gInstance);
    gInstance = nullptr;
}

bool Preferences::getBool(const std::string& key) {
    bool def = hasPreference(key) ? getPreference(key)->getDefaultBool() : false;
    return platformGetBool(key, def);
}

std::string Preferences::getString(const std::string& key) {
    std::string def = hasPreference(key) ? getPreference(key)->getDefaultString() : std::string();
    return platformGetString(key, def);
}

int32_t Preferences::getInt(const std::string& key) {
    int32_t def = hasPreference(key) ? getPreference(key)->getDefaultInt() : 0;
    return platformGetInt(key, def);
}

double Preferences::getDouble(const std::string& key) {
    double def = hasPreference(key) ? getPreference(key)->getDefaultDouble() : 0.0;
    return platformGetDouble(key, def);
}

bool Preferences::platformGetBool(const std::string& key, bool def) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, defaulting %s to %s", key.c_str(), def ? "true" : "false");
    return def;
}

std::string Preferences::platformGetString(const std::string& key, const std::string& def) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, defaulting %s to %s", key.c_str(), def.c_str());
    return def;
}

int32_t Preferences::platformGetInt(const std::string& key, int32_t def) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, defaulting %s to %d", key.c_str(), def);
    return def;
}

double Preferences::platformGetDouble(const std::string& key, double def) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, defaulting %s to %f", key.c_str(), def);
    return def;
}

bool Preferences::platformSetString(const std::string& key, const std::string& value) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, not setting %s to %s", key.c_str(), value.c_str());
    return false;
}

bool Preferences::platformSetBool(const std::string& key, bool value) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, not setting %s to %s", key.c_str(),
               value ? "true" : "false");
    return false;
}

bool Preferences::platformSetInt(const std::string& key, int32_t value) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, not setting %s to %d", key.c_str(), value);
    return false;
}

bool Preferences::platformSetDouble(const std::string& key, double value) {
    logMessage(LOG_LEVEL_WARN, "WARNING: no platform-specific preference store, not setting %s to %f", key.c_str(), value);
    return false;
}

bool Preferences::setFromString(const std::string& key, const std::string& text) {
    auto preference = getPreference(key);
    switch (preference->type) {
        case 0: {
            std::string lower = lowercase(text);
            return platformSetBool(key, lower == "true" || lower == "1");
        }
        case 1: return platformSetString(key, text);
        case 2: return platformSetInt(key, preferenceParseInt(text));
        case 3: return platformSetDouble(key, preferenceParseDouble(text));
        default: return false;
    }
}

void Preferences::addPreference(const std::shared_ptr<Preference>& preference) {
    preferencesByKey_[preference->id] = preference;
    preferenceList_.push_back(preference);
}

bool Preferences::hasPreference(const std::string& key) const { return preferencesByKey_.count(key) != 0; }

std::shared_ptr<Preference> Preferences::getPreference(const std::string& key) const {
    auto it = preferencesByKey_.find(key);
    if (it == preferencesByKey_.end()) throw std::runtime_error("no such preference with given key");
    return it->second;
}

void Preferences::notifyModified(const std::string& key) { ServerEventManager::GetSingleton()->firePreferencesModified(key); }

// ---- MacPreferences ----

MacPreferences::MacPreferences() : MacPreferences(getApplicationSupportDirectory() + "Preferences.dat") {}

MacPreferences::MacPreferences(std::string filePath) : path_(std::move(filePath)) { load(); }

void MacPreferences::load() {
    // Nothing is logged here: the logger reads preferences, and this store is still being made.
    // Without waiting: a pipe in the file's place would hold the start in its open until some
    // writer came, and the stop signal with it, since that logs and so reads this store.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A link that leads to no file for now (a disk not mounted) is no first start either.
        const int openError = errno;
        if (openError != ENOENT || platform::runtime::isSymbolicLink(path_)) unreadableError_ = openError;
        return;
    }
    // Only a regular file holds the store: a pipe, a device or a folder is none to read or replace.
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        unreadableError_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return;
    }
    std::ifstream in(path_);
    if (!in) {
        unreadableError_ = errno ? errno : EIO;
        return;
    }
    std::string line;
    errno = 0;
    bool first = true;
    while (std::getline(in, line)) {
        // A text editor may have saved the file with a byte-order mark and Windows line ends;
        // this store escapes every carriage return it writes, so a bare one is the editor's.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Line form: kind, blank, key, tab, value; keys and values are escaped.
        auto tab = line.find('\t');
        if (line.size() < 3 || line[1] != ' ' || tab == std::string::npos) continue;
        std::string key = unescape(line.substr(2, tab - 2));
        std::string text = unescape(line.substr(tab + 1));
        try {
            switch (line[0]) {
                case 'b':
                    // Anything else is no switch the store wrote, and off would be a guess.
                    if (text == "1" || text == "0") values_[key] = text == "1";
                    break;
                case 'i': values_[key] = preferenceParseInt(text); break;
                case 'd': values_[key] = preferenceParseDouble(text); break;
                case 's': values_[key] = text; break;
                default: break;
            }
        } catch (const std::exception&) {
            // A damaged line loses only its own value.
        }
    }
    // A read that failed part-way is no end of the file: what follows is unknown, and written
    // back the file would lose it.
    if (in.bad()) unreadableError_ = errno ? errno : EIO;
}

bool MacPreferences::synchronize() {
    std::lock_guard<std::mutex> fileGuard(fileLock_);
    if (unreadableError_) {
        // Written now, the file would hold only the values set since the start.
        logMessage(LOG_LEVEL_ERROR, "Not saving preferences to %s: it could not be read (%s), and its settings would be lost",
                   path_.c_str(), std::strerror(unreadableError_));
        return false;
    }
    std::ostringstream out;
    {
        std::shared_lock<std::shared_mutex> guard(valuesLock_);
        for (const auto& [key, value] : values_) {
            char kind = 's';
            std::string text;
            if (auto b = std::get_if<bool>(&value)) {
                kind = 'b';
                text = *b ? "1" : "0";
            } else if (auto i = std::get_if<int32_t>(&value)) {
                kind = 'i';
                text = std::to_string(*i);
            } else if (auto d = std::get_if<double>(&value)) {
                kind = 'd';
                text = formatString("%.17g", *d);
            } else {
                text = std::get<std::string>(value);
            }
            out << kind << ' ' << escape(key) << '\t' << escape(text) << '\n';
        }
    }
    auto slash = path_.rfind('/');
    if (slash != std::string::npos) createDirectory(path_.substr(0, slash), true);
    return writeFileAtomically(path_, out.str());
}

bool MacPreferences::lookup(const std::string& key, Value& out) {
    std::shared_lock<std::shared_mutex> guard(valuesLock_);
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
}

bool MacPreferences::platformGetBool(const std::string& key, bool def) {
    Value v;
    if (!lookup(key, v)) return def;
    if (auto b = std::get_if<bool>(&v)) return *b;
    return def;
}

std::string MacPreferences::platformGetString(const std::string& key, const std::string& def) {
    Value v;
    if (!lookup(key, v)) return def;
    auto s = std::get_if<std::string>(&v);
    if (!s || s->size() > kMaxTextBytes) return def;
    return *s;
}

int32_t MacPreferences::platformGetInt(const std::string& key, int32_t def) {
    Value v;
    if (!lookup(key, v)) return def;
    if (auto i = std::get_if<int32_t>(&v)) return *i;
    return def;
}

double MacPreferences::platformGetDouble(const std::string& key, double def) {
    Value v;
    if (!lookup(key, v)) return def;
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<int32_t>(&v)) return *i;
    return def;
}

bool MacPreferences::setValue(const std::string& key, const Value& value) {
    {
        std::unique_lock<std::shared_mutex> guard(valuesLock_);
        values_[key] = value;
    }
    // Subscribers run after the value is readable and before it reaches the disk; one that
    // throws leaves the value in memory only, and the error goes to the caller.
    notifyModified(key);
    if (!synchronize()) logMessage(LOG_LEVEL_ERROR, "Couldn't save preferences to %s", path_.c_str());
    return true;
}

bool MacPreferences::platformSetString(const std::string& key, const std::string& value) { return setValue(key, value); }
bool MacPreferences::platformSetBool(const std::string& key, bool value) { return setValue(key, value); }
bool MacPreferences::platformSetInt(const std::string& key, int32_t value) { return setValue(key, value); }
bool MacPreferences::platformSetDouble(const std::string& key, double value) { return setValue(key, value); }

}  // namespace vorn::server
