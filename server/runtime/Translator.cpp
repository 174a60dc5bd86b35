/*
 * Turns a client's language list into a std::locale backed by the message catalogs and looks texts
 * up in it. The constructor scans the catalog folder once into a lower-case index,
 * localeForLanguages matches tags against that index, and generate builds the chosen locale and
 * keeps it for later requests. The index does not change after construction, so requests read it
 * without a lock; the generator and the finished locales have a lock each.
 */
#include "server/runtime/Translator.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/info.hpp>
#include <boost/locale/message.hpp>

#include <atomic>
#include <exception>
#include <filesystem>
#include <vector>

#include "server/base/Text.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

// Accept-Language tags also shed form feeds and vertical tabs.
const char* const kLanguageTagBlanks = " \t\r\n\f\v";

// Built on first use, so the lock is ready even when another static's initializer asks for the
// translator.
std::mutex& singletonLock() {
    static std::mutex lock;
    return lock;
}
// Every request asks for the translator: once made it is found without the lock.
std::atomic<Translator*> gPublished{nullptr};

}  // namespace

struct Translator::Impl {
    boost::locale::generator generator;
};

Translator*& Translator::GetSingletonPointerRef() {
    static Translator* instance = nullptr;
    return instance;
}

Translator& Translator::GetSingleton() {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object. After a miss the instance is tested again under the lock, as
    // another thread may have made it meanwhile.
    if (Translator* published = gPublished.load(std::memory_order_acquire)) return *published;
    std::lock_guard<std::mutex> guard(singletonLock());
    Translator*& instance = GetSingletonPointerRef();
    if (!instance) instance = new Translator();
    gPublished.store(instance, std::memory_order_release);
    return *instance;
}

void Translator::resetForTests() {
    std::lock_guard<std::mutex> guard(singletonLock());
    gPublished.store(nullptr, std::memory_order_release);
    Translator*& instance = GetSingletonPointerRef();
    delete instance;
    instance = nullptr;
}

Translator::Translator() : impl_(std::make_unique<Impl>()), baseLocale_(std::locale()) {
    const std::string catalogPath = getResourcePath("locale");
    try {
        impl_->generator.add_messages_path(catalogPath);
        impl_->generator.add_messages_domain("vorn");
        impl_->generator.locale_cache_enabled(true);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Translator: Unable to initialize generator: %s", e.what());
    }

    try {
        for (const auto& entry : std::filesystem::directory_iterator(catalogPath)) {
            std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            logMessage(LOG_LEVEL_DEBUG, "Translator: Found locale %s", name.c_str());
            // A folder "pt_BR" is stored as "pt_br" -> "pt_BR"; names that differ only in case
            // share one entry, and the last one listed wins.
            catalogLocales_[lowerCase(name)] = name;
        }
    } catch (const std::exception&) {
        logMessage(LOG_LEVEL_ERROR, "Translator: unable to enumerate message files.");
    }

    try {
        impl_->generator.generate(baseLocale_, "C");
    } catch (const std::exception&) {
        baseLocale_ = std::locale("");
    }
}

Translator::~Translator() = default;

std::locale Translator::generate(const std::string& name) {
    {
        // Released at the end of this block, because a thread must not take a shared_mutex for
        // writing while it still holds it for reading.
        std::shared_lock<std::shared_mutex> reading(generatedLock_);
        auto found = generated_.find(name);
        if (found != generated_.end()) return found->second;
    }
    // Threads that missed the same name generate it one after the other; emplace keeps the first
    // entry.
    std::lock_guard<std::mutex> guard(lock_);
    std::locale made = impl_->generator.generate(baseLocale_, name);
    std::unique_lock<std::shared_mutex> writing(generatedLock_);
    generated_.emplace(name, made);
    return made;
}

// An exact match anywhere in the list beats a primary language. With catalogs "fr" and "de",
// "fr-CA;q=0.8, de" becomes "fr_ca", which has no catalog, so "fr" is only remembered; "de" then
// matches and wins. Without a "de" catalog the second loop would answer "fr.UTF-8".
std::locale Translator::localeForLanguages(const std::string& languages) {
    try {
        std::vector<std::string> primaries;
        if (!languages.empty()) {
            std::string::size_type start = 0;
            while (true) {
                std::string::size_type comma = languages.find(',', start);
                std::string tag = lowerCase(
                    trim(languages.substr(start, comma == std::string::npos ? std::string::npos : comma - start), kLanguageTagBlanks));
                tag = trim(tag.substr(0, tag.find(';')), kLanguageTagBlanks);
                if (std::string::size_type dash = tag.find('-'); dash != std::string::npos) tag[dash] = '_';
                if (catalogLocales_.count(tag)) return generate(tag + ".UTF-8");
                if (std::string::size_type underscore = tag.find('_'); underscore != std::string::npos)
                    primaries.push_back(tag.substr(0, underscore));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        for (const auto& primary : primaries) {
            auto found = catalogLocales_.find(primary);
            if (found != catalogLocales_.end()) return generate(found->second + ".UTF-8");
        }
        return generate("en-US.UTF-8");
    } catch (const std::exception&) {
        // The classic locale carries no Boost info facet, so localeName gives an empty string for
        // it.
        return std::locale::classic();
    }
}

std::string translate(const std::string& message, const std::locale& locale) { return boost::locale::translate(message).str(locale); }

std::string localeName(const std::locale& locale) {
    if (!std::has_facet<boost::locale::info>(locale)) return std::string();
    return std::use_facet<boost::locale::info>(locale).name();
}

}  // namespace vorn::server
