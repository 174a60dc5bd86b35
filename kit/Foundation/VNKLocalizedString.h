#pragma once
// User-visible kit texts. Each text is looked up in the kit's resource bundle under a key that
// carries its context, "(<context>)<text>", so one English word can translate differently in two
// places; the English text itself is the answer when no translation exists. Texts with values
// are looked up first and filled afterwards, so a translation may move its "%@" around.

#include "platform/base/Value.h"

#include <cstdint>
#include <initializer_list>
#include <string>

std::string VNKLocalizedString(const std::string& text, const std::string& context);
// "(<context>##one)<text>" for a count of exactly 1, "(<context>##other)<text>" otherwise;
// the result is then filled with the count.
std::string VNKLocalizedPluralString(const std::string& text, const std::string& context, int64_t count);

// Fills "%@" (in order) or "%<n>$@" (the n-th argument) with the arguments' descriptions; "%%" is
// a percent sign. A missing argument reads "(null)"; any other "%" stays as it is.
std::string VNKStringWithFormat(const std::string& format, std::initializer_list<platform::foundation::Value> arguments);
