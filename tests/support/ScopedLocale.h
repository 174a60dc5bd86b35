#pragma once
#include <locale.h>

#include <locale>
#include <string>

namespace vorn::test {

// Puts this thread under a named C locale (strtod, printf, tolower, strcasecmp read it) for one
// scope, as a program that embeds us may have done for the whole process. available() is false
// when the machine has no such locale; the caller then skips.
class ScopedThreadLocale {
public:
    explicit ScopedThreadLocale(const char* name) : made_(newlocale(LC_ALL_MASK, name, locale_t(0))) {
        if (made_) previous_ = uselocale(made_);
    }
    ~ScopedThreadLocale() {
        if (!made_) return;
        uselocale(previous_);
        freelocale(made_);
    }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
    bool available() const { return made_ != locale_t(0); }

private:
    locale_t made_;
    locale_t previous_ = locale_t(0);
};

// The whole process's numeric C locale for one scope, for code that parses on threads of its
// own; available() is false when the machine has no such locale.
class ScopedProcessNumericLocale {
public:
    explicit ScopedProcessNumericLocale(const char* name) : previous_(setlocale(LC_NUMERIC, nullptr)) {
        available_ = setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~ScopedProcessNumericLocale() { setlocale(LC_NUMERIC, previous_.c_str()); }
    ScopedProcessNumericLocale(const ScopedProcessNumericLocale&) = delete;
    ScopedProcessNumericLocale& operator=(const ScopedProcessNumericLocale&) = delete;
    bool available() const { return available_; }

private:
    std::string previous_;
    bool available_ = false;
};

// A decimal comma and a dot between thousands, made in code so that no installed locale is needed:
// what std::locale::global(std::locale("de_DE.UTF-8")) gives every stream made afterwards.
struct DecimalCommaPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The case rules of a Turkish locale, made in code: 'i' raises to a letter outside ASCII (kept
// as 'i' in one byte), and 'I' lowers likewise.
struct TurkishCase : std::ctype<char> {
    char do_toupper(char c) const override { return c == 'i' ? c : std::ctype<char>::do_toupper(c); }
    const char* do_toupper(char* low, const char* high) const override {
        for (; low < high; ++low) *low = do_toupper(*low);
        return high;
    }
    char do_tolower(char c) const override { return c == 'I' ? c : std::ctype<char>::do_tolower(c); }
    const char* do_tolower(char* low, const char* high) const override {
        for (; low < high; ++low) *low = do_tolower(*low);
        return high;
    }
};

// Sets the process-wide C++ locale for one scope.
class ScopedGlobalLocale {
public:
    explicit ScopedGlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    ~ScopedGlobalLocale() { std::locale::global(previous_); }
    ScopedGlobalLocale(const ScopedGlobalLocale&) = delete;
    ScopedGlobalLocale& operator=(const ScopedGlobalLocale&) = delete;
    static std::locale decimalComma() { return std::locale(std::locale::classic(), new DecimalCommaPunctuation); }
    static std::locale turkishCase() { return std::locale(std::locale::classic(), new TurkishCase); }

private:
    std::locale previous_;
};

}  // namespace vorn::test
