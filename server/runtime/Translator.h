#pragma once
// Chooses the locale of each request from its language list and translates the texts shown
// to clients through the gettext catalogs of domain "vorn" under the resource folder
// "locale". The localization library stays behind this header.
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace vorn::server {

class Translator {
public:
    static Translator& GetSingleton();
    static Translator*& GetSingletonPointerRef();
    // Drops the process-wide translator so that the next call reads the catalogs again. Only
    // for tests, with no other thread translating.
    static void resetForTests();

    // An Accept-Language value (possibly empty) to a locale; the header order decides, quality
    // values are ignored, and "en-US.UTF-8" is the answer when no catalog fits.
    std::locale localeForLanguages(const std::string& languages);

    // Lower-cased catalog folder name to the name as found.
    const std::map<std::string, std::string>& catalogLocales() const { return catalogLocales_; }

    ~Translator();
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

private:
    Translator();
    std::locale generate(const std::string& name);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::mutex lock_;
    // Locales by the name they were generated from: names come from the catalogs found and the
    // default only, so this stays as small as the catalog folder. Requests read it at once.
    std::shared_mutex generatedLock_;
    std::map<std::string, std::locale> generated_;
    std::map<std::string, std::string> catalogLocales_;
    std::locale baseLocale_;
};

// The message's translation in the locale's catalog, or the message itself.
std::string translate(const std::string& message, const std::locale& locale);
// The name a locale was generated from ("fr.UTF-8"); empty for locales not made by the
// translator.
std::string localeName(const std::locale& locale);

}  // namespace vorn::server
