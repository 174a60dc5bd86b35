#pragma once
// Language codes as the library stores them (ISO 639-2 bibliographic, "ger") and as clients and
// media files give them (ISO 639-1 "de", ISO 639-2 terminologic "deu"), with each language's own name.
#include <map>
#include <string>

namespace vorn::server {

class LanguageCodes {
public:
    // Built once on first use and only read afterwards, so any thread may use it.
    static const LanguageCodes* instance();
    virtual ~LanguageCodes();

    // The three-letter code of a two-letter code, in any letter case; empty when there is none.
    std::string lookup(const std::string& code) const;
    // The code in lower case, with a terminologic code replaced by its bibliographic twin.
    std::string bibliographicCode(const std::string& code) const;
    // The language's name in that language; the code as given when the table has no name for it.
    std::string nativeName(const std::string& code) const;

    const std::map<std::string, std::string>& twoLetterToBibliographic() const { return twoLetterToBibliographic_; }
    const std::map<std::string, std::string>& terminologicToBibliographic() const { return terminologicToBibliographic_; }

private:
    LanguageCodes();

    std::map<std::string, std::string> terminologicToBibliographic_;
    std::map<std::string, std::string> twoLetterToBibliographic_;
    std::map<std::string, std::string> nativeNames_;
};

}  // namespace vorn::server
