#include "server/serialization/SerializationFormatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "server/base/Text.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// Texts come from file names, tags and clients, none of which promise UTF-8, while both forms are
// read as UTF-8: a parser refuses the whole answer over one stray byte. Each byte that does not
// belong to a well-formed sequence is written as U+FFFD instead.
const char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence that starts at a byte of 0x80 or above; 0 when
// there is none (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t utf8SequenceLength(const std::string& text, size_t at) {
    auto byteAt = [&](size_t offset) -> unsigned { return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0; };
    const unsigned lead = byteAt(0);
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byteAt(1) < low || byteAt(1) > high) return 0;
    for (size_t offset = 2; offset < length; ++offset)
        if (byteAt(offset) < 0x80 || byteAt(offset) > 0xBF) return 0;
    return length;
}

// Copies the sequence at text[at] (a byte of 0x80 or above) or its replacement; returns the bytes
// consumed.
size_t appendNonAscii(std::string& out, const std::string& text, size_t at) {
    const size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
        out += kReplacementCharacter;
        return 1;
    }
    out.append(text, at, length);
    return length;
}

// U+FFFE and U+FFFF: well-formed UTF-8, but outside the characters an XML document may hold.
bool isXmlNonCharacter(const std::string& text, size_t at) {
    return text.compare(at, 3, "\xEF\xBF\xBE") == 0 || text.compare(at, 3, "\xEF\xBF\xBF") == 0;
}

// The characters beyond ASCII that XML takes in a name: letters and the like, not punctuation,
// symbols or spaces (a typographic apostrophe or a star in a key would make the answer
// unreadable); combining marks and a few joiners only after the first.
bool isNameCodePoint(unsigned c, bool first) {
    static const std::pair<unsigned, unsigned> kStart[] = {
        {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},   {0x37F, 0x1FFF},  {0x200C, 0x200D},
        {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
    };
    static const std::pair<unsigned, unsigned> kLater[] = {{0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040}};
    auto within = [c](const auto& ranges) {
        return std::any_of(std::begin(ranges), std::end(ranges), [c](const auto& range) { return c >= range.first && c <= range.second; });
    };
    return within(kStart) || (!first && within(kLater));
}

// Attribute names are written as they are, and some come from stored data (extra-data keys of a
// synced library) where any text may stand. A name outside XML's rule (ASCII letters, digits,
// "_", "-", ".", ":" and letters beyond ASCII; no digit, "-" or "." first) would make the whole
// answer unreadable in XML, and one holding a quote or a backslash in JSON.
bool isAttributeName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(name, i);
            if (length == 0) return false;
            unsigned codePoint = c & (0xFF >> (length + 1));
            for (size_t k = 1; k < length; ++k) codePoint = (codePoint << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
            if (!isNameCodePoint(codePoint, i == 0)) return false;
            i += length;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
        const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && (i == 0 || !later)) return false;
        ++i;
    }
    return true;
}

// The length and three of the bytes of a name: enough to tell most attribute names apart
// without comparing their texts.
uint32_t nameSignature(const std::string& name) {
    if (name.empty()) return 0;
    auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(name[at])); };
    return static_cast<uint32_t>(name.size() & 0xFF) | byte(0) << 8 | byte(name.size() / 2) << 16 | byte(name.size() - 1) << 24;
}

}  // namespace

void SerializationFormatter::beginAttributes(std::initializer_list<const char*> ownNames) {
    writtenCount_ = 0;
    for (const char* name : ownNames) firstOnElement(name);
}

bool SerializationFormatter::firstOnElement(const std::string& name) {
    const uint32_t signature = nameSignature(name);
    for (size_t i = 0; i < writtenCount_; ++i)
        if (writtenSignatures_[i] == signature && written_[i] == name) return false;
    if (writtenCount_ < written_.size()) {
        written_[writtenCount_].assign(name);
        writtenSignatures_[writtenCount_] = signature;
    } else {
        written_.push_back(name);
        writtenSignatures_.push_back(signature);
    }
    ++writtenCount_;
    return true;
}

std::string SerializationFormatter::formatInt(int32_t value) const { return std::to_string(value); }
std::string SerializationFormatter::formatLong(int64_t value) const { return std::to_string(value); }
std::string SerializationFormatter::formatLongLong(int64_t value) const { return std::to_string(value); }

std::string SerializationFormatter::formatNumber(double value) const {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return vorn::server::formatString("%.*g", 17, value);
}

// ---- XML

std::string SerializationFormatterXml::contentType() const { return "text/xml;charset=utf-8"; }
std::string SerializationFormatterXml::header() const { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

void SerializationFormatterXml::writeAttribute(const std::string& name, const std::string& formattedValue) {
    if (!isAttributeName(name) || !firstOnElement(name)) return;
    out_ << ' ' << name << "=\"" << formattedValue << '"';
}
void SerializationFormatterXml::openElement(const std::string& name) {
    beginAttributes({});
    out_ << '<' << name;
}
void SerializationFormatterXml::beginChildren() { out_ << ">\n"; }
void SerializationFormatterXml::closeEmptyElement() { out_ << " />\n"; }
void SerializationFormatterXml::closeElement(const std::string& name) { out_ << "</" << name << ">\n"; }
// The count goes in as text: the stream follows the process-wide locale, which may group digits.
void SerializationFormatterXml::openContainer(const std::string& name, size_t size) {
    beginAttributes({"size"});
    out_ << '<' << name << " size=\"" << std::to_string(size) << '"';
}
void SerializationFormatterXml::beginContainerChildren() { out_ << ">\n"; }
void SerializationFormatterXml::closeContainer(const std::string& name) { out_ << "</" << name << ">\n"; }
std::string SerializationFormatterXml::formatBool(bool value) const { return value ? "1" : "0"; }

std::string SerializationFormatterXml::formatString(const std::string& text) const {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (c >= 0x80) {
            if (isXmlNonCharacter(text, i)) {
                out += kReplacementCharacter;
                i += 2;
                continue;
            }
            i += appendNonAscii(out, text, i) - 1;
            continue;
        }
        switch (c) {
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                // XML 1.0 has no way to carry other control bytes; a parser would reject the
                // whole answer, so they are dropped.
                if (c < 0x20 && c != '\t') break;
                out += ch;
        }
    }
    return out;
}

// ---- JSON

SerializationFormatterJson::SerializationFormatterJson(std::ostream& out, const SerializationRequest& request)
    : SerializationFormatter(out, request), levelEmpty_{true} {}

std::string SerializationFormatterJson::contentType() const { return "application/json"; }
std::string SerializationFormatterJson::header() const { return ""; }

void SerializationFormatterJson::writeAttribute(const std::string& name, const std::string& formattedValue) {
    if (!isAttributeName(name) || !firstOnElement(name)) return;
    out_ << ",\"" << name << "\":" << formattedValue;
}

void SerializationFormatterJson::separateSibling() {
    if (levelEmpty_.empty()) levelEmpty_.push_back(true);
    if (!levelEmpty_.back()) out_ << ',';
    levelEmpty_.back() = false;
}

void SerializationFormatterJson::openElement(const std::string& name) {
    beginAttributes({"_elementType", "_children"});
    separateSibling();
    out_ << "{\"_elementType\":\"" << name << '"';
}
void SerializationFormatterJson::beginChildren() {
    out_ << ",\"_children\":[";
    levelEmpty_.push_back(true);
}
void SerializationFormatterJson::closeEmptyElement() { out_ << '}'; }
void SerializationFormatterJson::closeElement(const std::string&) {
    out_ << "]}";
    if (!levelEmpty_.empty()) levelEmpty_.pop_back();
}
// A container among siblings needs its comma like any element, or the output is not JSON.
void SerializationFormatterJson::openContainer(const std::string& name, size_t) {
    beginAttributes({"_elementType", "_children"});
    separateSibling();
    out_ << "{\"_elementType\":\"" << name << '"';
}
void SerializationFormatterJson::beginContainerChildren() {
    out_ << ",\"_children\": [";
    levelEmpty_.push_back(true);
}
void SerializationFormatterJson::closeContainer(const std::string&) {
    out_ << "]}";
    if (!levelEmpty_.empty()) levelEmpty_.pop_back();
}
std::string SerializationFormatterJson::formatBool(bool value) const { return value ? "true" : "false"; }

// JSON has no literal for NaN or the infinities, and a bare "nan" makes the whole answer
// unreadable to every parser; null is the one value it offers for "no number".
std::string SerializationFormatterJson::formatNumber(double value) const {
    if (!std::isfinite(value)) return "null";
    return SerializationFormatter::formatNumber(value);
}

std::string SerializationFormatterJson::formatString(const std::string& text) const {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (c >= 0x80) {
            i += appendNonAscii(out, text, i) - 1;
            continue;
        }
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::shared_ptr<SerializationFormatter> createFormatter(std::ostream& out, int format, const SerializationRequest& request) {
    if (format == kFormatXml) return std::make_shared<SerializationFormatterXml>(out, request);
    if (format == kFormatJson) return std::make_shared<SerializationFormatterJson>(out, request);
    logMessage(LOG_LEVEL_ERROR, "Unknown serialization format requested (%d).", format);
    return nullptr;
}

}  // namespace vorn::server
