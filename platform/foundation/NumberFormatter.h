#pragma once
// Decimal number texts with the locale's separators. Digits come from std::to_chars, so the
// process's C locale never leaks into them.

#include "platform/foundation/Locale.h"

#include <string>

namespace platform::foundation {

class NumberFormatter {
public:
    enum class RoundingMode { Down, HalfEven, HalfUp };  // Down rounds toward zero

    void setLocale(const Locale& locale) { locale_ = locale; }
    void setUsesGroupingSeparator(bool uses) { grouping_ = uses; }
    void setMinimumFractionDigits(int digits) { minFraction_ = digits; }
    void setMaximumFractionDigits(int digits) { maxFraction_ = digits; }
    void setRoundingMode(RoundingMode mode) { rounding_ = mode; }

    std::string stringFromNumber(double value) const;

private:
    Locale locale_ = Locale::current();
    bool grouping_ = true;
    int minFraction_ = 0;
    int maxFraction_ = 3;
    RoundingMode rounding_ = RoundingMode::HalfEven;
};

}  // namespace platform::foundation
