#include "server/serialization/SerializationFormatter.h"

#include <cmath>
#include <cstdio>

#include "server/runtime/Log.h"

namespace vorn::server {

std::string SerializationFormatter::formatInt(int32_t value) const { return std::to_string(value); }
std::string SerializationFormatter::formatLong(int64_t value) const { return std::to_string(value); }
std::string SerializationFormatter::formatLongLong(int64_t value) const { return std::to_string(value); }

std::string SerializationFormatter::formatNumber(double value) const {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", 17, value);
    return buffer;
}

// ---- XML

std::string SerializationFormatterXml::contentType() const { return "text/xml;charset=utf-8"; }
std::string SerializationFormatterXml::header() const { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

void SerializationFormatterXml::writeAttribute(const std::string& name, const std::string& formattedValue) {
    out_ << ' ' << name << "=\"" << formattedValue << '"';
}
void SerializationFormatterXml::openElement(const std::string& name) { out_ << '<' << name; }
void SerializationFormatterXml::beginChildren() { out_ << ">\n"; }
void SerializationFormatterXml::closeEmptyElement() { out_ << " />\n"; }
void SerializationFormatterXml::closeElement(const std::string& name) { out_ << "</" << name << ">\n"; }
void SerializationFormatterXml::openContainer(const std::string& name, size_t size) { out_ << '<' << name << " size=\"" << size << '"'; }
void SerializationFormatterXml::beginContainerChildren() { out_ << ">\n"; }
void SerializationFormatterXml::closeContainer(const std::string& name) { out_ << "</" << name << ">\n"; }
std::string SerializationFormatterXml::formatBool(bool value) const { return value ? "1" : "0"; }

std::string SerializationFormatterXml::formatString(const std::string& text) const {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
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
    out_ << ",\"" << name << "\":" << formattedValue;
}

void SerializationFormatterJson::separateSibling() {
    if (levelEmpty_.empty()) levelEmpty_.push_back(true);
    if (!levelEmpty_.back()) out_ << ',';
    levelEmpty_.back() = false;
}

void SerializationFormatterJson::openElement(const std::string& name) {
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

std::string SerializationFormatterJson::formatString(const std::string& text) const {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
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
