#include "platform/ui/ViewTreeDump.h"

#include "platform/base/ControlEscapes.h"
#include "platform/ui/ViewController.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::ui {

namespace {

std::string number(double value) {
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e12) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    // Not printf: a decimal comma from the process locale would read as one more field.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    std::string s = ec == std::errc() ? std::string(text, end) : std::string();
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// JSON numbers: whole values as integers, so the text stays stable.
nlohmann::ordered_json jsonNumber(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e12) return static_cast<long long>(value);
    return std::round(value * 100) / 100;
}

// The text dump goes to a terminal: control characters a label shows (a server's text may hold
// them) are written as escapes, so none is acted on there; C1 controls are two bytes in UTF-8.
std::string quotedText(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        if (platform::appendControlEscape(out, text, i)) continue;
        if (text[i] == '"' || text[i] == '\\') out += '\\';
        out += text[i];
    }
    return out + "\"";
}

void appendText(std::string& out, const View& view, int depth) {
    Rect f = view.frameInRoot();
    out += std::string(size_t(depth) * 2, ' ');
    out += view.className();
    out += " (" + number(f.origin.x) + "," + number(f.origin.y) + "," + number(f.size.width) + "," + number(f.size.height) + ")";
    if (!view.accessibilityIdentifier().empty()) out += " id=" + view.accessibilityIdentifier();
    if (auto text = view.displayedText()) out += " text=" + quotedText(*text);
    if (view.isHidden()) out += " hidden";
    if (view.alpha() != 1) out += " alpha=" + number(view.alpha());
    if (auto controller = view.viewController()) out += std::string(" controller=") + controller->className();
    out += "\n";
    for (auto& child : view.subviews()) appendText(out, *child, depth + 1);
}

nlohmann::ordered_json jsonNode(const View& view) {
    Rect f = view.frameInRoot();
    nlohmann::ordered_json node = nlohmann::ordered_json::object();
    node["class"] = view.className();
    node["frame"] = {jsonNumber(f.origin.x), jsonNumber(f.origin.y), jsonNumber(f.size.width), jsonNumber(f.size.height)};
    if (!view.accessibilityIdentifier().empty()) node["id"] = view.accessibilityIdentifier();
    if (auto text = view.displayedText()) node["text"] = *text;
    node["hidden"] = view.isHidden();
    node["alpha"] = jsonNumber(view.alpha());
    if (auto controller = view.viewController()) node["controller"] = controller->className();
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (auto& child : view.subviews()) children.push_back(jsonNode(*child));
    node["children"] = std::move(children);
    return node;
}

}  // namespace

std::string dumpViewText(const View& view, int depth) {
    std::string out;
    appendText(out, view, depth);
    return out;
}

std::string dumpViewTreeText(const std::vector<std::shared_ptr<Window>>& windows) {
    std::string out;
    for (auto& window : windows)
        if (window) appendText(out, *window, 0);
    return out;
}

std::string dumpViewTreeJSON(const std::vector<std::shared_ptr<Window>>& windows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& window : windows)
        if (window) list.push_back(jsonNode(*window));
    // A label may show bytes a peer sent that are no UTF-8; the dump would throw over them.
    return nlohmann::ordered_json{{"windows", list}}.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dumpViewTreeText() { return dumpViewTreeText(Window::windows()); }
std::string dumpViewTreeJSON() { return dumpViewTreeJSON(Window::windows()); }

}  // namespace platform::ui
