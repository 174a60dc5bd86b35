#include "server/decision/ProfileLimitation.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <stdexcept>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/runtime/Log.h"

namespace vorn::server {

struct ProfileRegex::Compiled {
    boost::regex expression;
};

ProfileRegex::ProfileRegex(std::string source, std::unique_ptr<Compiled> compiled)
    : source_(std::move(source)), compiled_(std::move(compiled)) {}

ProfileRegex::~ProfileRegex() = default;

std::shared_ptr<const ProfileRegex> ProfileRegex::compile(const std::string& source, std::string* error) {
    if (source.size() > kMaxLength) {
        if (error) *error = "expression longer than " + std::to_string(kMaxLength) + " bytes";
        return nullptr;
    }
    try {
        auto compiled = std::make_unique<Compiled>();
        compiled->expression.assign(source, boost::regex::perl | boost::regex::icase);
        return std::shared_ptr<const ProfileRegex>(new ProfileRegex(source, std::move(compiled)));
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

bool ProfileRegex::search(const std::string& value) const {
    try {
        return boost::regex_search(value, compiled_->expression);
    } catch (const std::runtime_error&) {
        // The engine's complexity limit: an expression that explodes on this text matches nothing.
        return false;
    }
}

namespace {

bool limitationTextEquals(const std::string& a, const std::string& b) { return a.size() == b.size() && lowerCase(a) == lowerCase(b); }

template <typename Number>
bool applyOperation(uint32_t operation, Number media, Number expected) {
    switch (operation) {
        case kOperationMatch: return media != expected;
        case kOperationNotMatch: return media == expected;
        case kOperationUpperBound: return media > expected;
        case kOperationLowerBound: return media < expected;
        default: return false;
    }
}

bool parseDecimal(const std::string& text, double& out) { return tryParseDouble(text, out); }

// -1, 0 or 1 as the number written in a is below, equal to or above the one in b; both are digits only.
int compareDigitTexts(const std::string& a, const std::string& b) {
    const std::size_t skipA = std::min(a.find_first_not_of('0'), a.size());
    const std::size_t skipB = std::min(b.find_first_not_of('0'), b.size());
    const std::size_t lengthA = a.size() - skipA, lengthB = b.size() - skipB;
    if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
    const int order = a.compare(skipA, lengthA, b, skipB, lengthB);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

template <typename Number, typename Parse>
bool resolveValue(const LimitationList& list, Number& value, bool hasStart, Parse parse) {
    for (const ProfileLimitationPtr& limitation : list) {
        Number bound{};
        if (!parse(limitation->value, bound)) {
            logMessage(LOG_LEVEL_ERROR, "[ClientProfileLimitationEngine] Unable to cast limitation value %s",
                       loggableRequestText(limitation->value).c_str());
            return false;
        }
        if (!hasStart) {
            value = bound;
        } else if (limitation->operation == kOperationUpperBound) {
            if (value > bound) value = bound;
        } else if (limitation->operation == kOperationLowerBound) {
            if (value < bound) value = bound;
        } else if (limitation->operation == kOperationMatch) {
            if (value != bound) return false;
        }
        hasStart = true;
    }
    return hasStart;
}

template <typename Number, typename Parse>
bool resolveFromMedia(const LimitationList& list, const std::string& mediaValue, Number& value, Parse parse) {
    if (!list.empty()) return resolveValue(list, value, false, parse);
    value = 0;
    if (!mediaValue.empty() && !parse(mediaValue, value)) {
        value = 0;
        logMessage(LOG_LEVEL_WARN, "[ClientProfileLimitationEngine] Unable to cast media value %s",
                   loggableRequestText(mediaValue).c_str());
    }
    return false;
}

void mergeWildcard(LimitationProfileMap& map) {
    auto wildcard = map.find("*");
    if (wildcard == map.end() || !wildcard->second) return;
    // Copied first: the wildcard entry may share its list object with nothing, but never merges into itself.
    const LimitationList wildcardLimitations = wildcard->second->limitations;
    for (auto& [name, profile] : map) {
        if (name == "*" || !profile) continue;
        profile->limitations.insert(profile->limitations.end(), wildcardLimitations.begin(), wildcardLimitations.end());
    }
}

std::shared_ptr<LimitationProfile> findProfile(const LimitationProfileMap& map, const std::string& name) {
    auto found = map.find(name);
    if (found != map.end()) return found->second;
    found = map.find("*");
    return found != map.end() ? found->second : nullptr;
}

}  // namespace

uint32_t classifyValueText(const std::string& text) {
    if (text.empty()) return kValueText;
    uint32_t type = kValueText | kValueDecimal | kValueInteger;
    for (unsigned char c : text) {
        if (c >= 128) return kValueText;
        if (c >= '0' && c <= '9') continue;
        if (c == '.') {
            type &= ~static_cast<uint32_t>(kValueInteger);
            continue;
        }
        return kValueText;
    }
    return type;
}

std::string limitationScopeName(int32_t scope) {
    switch (scope) {
        case kScopePart: return "part";
        case kScopeVideo: return "video";
        case kScopeAudio: return "audio";
        case kScopeMedia: return "media";
        default: return "";
    }
}

std::string limitationOperationSymbol(uint32_t operation) {
    switch (operation) {
        case kOperationMatch: return "!=";
        case kOperationUpperBound: return ">";
        case kOperationLowerBound: return "<";
        case kOperationNotMatch: return "==";
        default: return "";
    }
}

bool getNonEmptyAttribute(const AttributeMap* attributes, const std::string& name, std::string& value) {
    value.clear();
    if (!attributes) return false;
    auto found = attributes->find(name);
    if (found == attributes->end() || found->second.empty()) return false;
    value = found->second;
    return true;
}

bool matchesValue(const std::string& value, const std::string& substring, const ProfileRegex* regex, const std::string& expected) {
    if (!substring.empty()) return lowerCase(value).find(lowerCase(substring)) != std::string::npos;
    if (regex && !regex->source().empty()) return regex->search(value);
    return limitationTextEquals(value, expected);
}

bool ProfileLimitation::appliesTo(const std::string& mediaValue) const {
    const uint32_t type = valueType & classifyValueText(mediaValue);
    if (type & kValueInteger) {
        int32_t media = 0;
        int32_t expected = 0;
        if (tryParseInt32(mediaValue, media) && tryParseInt32(value, expected)) return applyOperation(operation, media, expected);
        // File sizes pass 32 bits; both texts are plain digits here, so they compare exactly by their digits.
        return applyOperation(operation, compareDigitTexts(mediaValue, value), 0);
    }
    if (type & kValueDecimal) {
        double media = 0;
        double expected = 0;
        if (!parseDecimal(mediaValue, media) || !parseDecimal(value, expected)) {
            logMessage(LOG_LEVEL_ERROR, "ProfileLimitation evaluation for %s.%s could not compare %s with %s. Limitation was ignored.",
                       limitationScopeName(scope).c_str(), loggableRequestText(name).c_str(), loggableRequestText(mediaValue).c_str(),
                       loggableRequestText(value).c_str());
            return false;
        }
        return applyOperation(operation, media, expected);
    }
    const bool matched = matchesValue(mediaValue, substring, regex.get(), value);
    if (operation == kOperationMatch) return !matched;
    if (operation == kOperationNotMatch) return matched;
    logMessage(LOG_LEVEL_ERROR,
               "ProfileLimitation evaluation for %s.%s fell back to string for non-matched comparison. Limitation was ignored.",
               limitationScopeName(scope).c_str(), loggableRequestText(name).c_str());
    return false;
}

bool ProfileLimitation::evaluate(const AttributeMap* attributes, const std::string& prefix) const {
    std::string mediaValue;
    if (getNonEmptyAttribute(attributes, name, mediaValue)) {
        const bool applies = appliesTo(mediaValue);
        if (applies && !prefix.empty()) {
            std::string expected = value;
            std::string suffix;
            if (!hasValue) {
                expected = !substring.empty() ? substring : (regex ? regex->source() : std::string());
                suffix = !substring.empty() ? " [substring]" : " [regex]";
            }
            // The media's values are another server's text, the limitation's a client's: both escaped.
            logMessage(LOG_LEVEL_DEBUG, "%s - %s.%s limitation applies: %s %s %s%s", prefix.c_str(), limitationScopeName(scope).c_str(),
                       loggableRequestText(name).c_str(), loggableRequestText(mediaValue).c_str(),
                       limitationOperationSymbol(operation).c_str(), loggableRequestText(expected).c_str(), suffix.c_str());
        }
        return applies;
    }
    if (isRequired && !prefix.empty())
        logMessage(LOG_LEVEL_DEBUG, "%s: unable to obtain value for %s.%s", prefix.c_str(), limitationScopeName(scope).c_str(),
                   loggableRequestText(name).c_str());
    return isRequired;
}

std::shared_ptr<LimitationProfile> findCodecProfile(const LimitationProfileMap& map, const std::string& name) {
    return findProfile(map, name);
}

std::shared_ptr<LimitationProfile> findContainerProfile(const LimitationProfileMap& map, const std::string& name) {
    return findProfile(map, name);
}

void mergeWildcardCodecProfile(LimitationProfileMap& map) { mergeWildcard(map); }
void mergeWildcardContainerProfile(LimitationProfileMap& map) { mergeWildcard(map); }

ProfileLimitationPtr findLimitation(const LimitationList& list, int32_t scope, uint32_t operationMask, const std::string& name) {
    for (const ProfileLimitationPtr& limitation : list)
        if (limitation->scope == scope && (limitation->operation & operationMask) && limitationTextEquals(limitation->name, name))
            return limitation;
    return nullptr;
}

bool anyLimitationApplies(const LimitationList& list, int32_t scope, const AttributeMap* attributes, const std::string& prefix) {
    for (const ProfileLimitationPtr& limitation : list)
        if (limitation->scope == scope && limitation->evaluate(attributes, prefix)) return true;
    return false;
}

LimitationList filterApplicableLimitations(const LimitationList& candidates, const std::string& value, bool obtained) {
    LimitationList kept;
    for (const ProfileLimitationPtr& limitation : candidates)
        if (obtained ? limitation->appliesTo(value) : limitation->isRequired) kept.push_back(limitation);
    return kept;
}

bool ClientProfileLimitationEngine::resolveIntegerValue(const LimitationList& list, int32_t& value, bool hasStart) {
    return resolveValue(list, value, hasStart, [](const std::string& text, int32_t& out) { return tryParseInt32(text, out); });
}

bool ClientProfileLimitationEngine::resolveDecimalValue(const LimitationList& list, double& value, bool hasStart) {
    return resolveValue(list, value, hasStart, parseDecimal);
}

bool ClientProfileLimitationEngine::resolveIntegerFromMedia(const LimitationList& list, const std::string& mediaValue, int32_t& value) {
    return resolveFromMedia(list, mediaValue, value, [](const std::string& text, int32_t& out) { return tryParseInt32(text, out); });
}

bool ClientProfileLimitationEngine::resolveDecimalFromMedia(const LimitationList& list, const std::string& mediaValue, double& value) {
    return resolveFromMedia(list, mediaValue, value, parseDecimal);
}

bool ClientProfileLimitationEngine::getDecimalAttribute(const AttributeMap* attributes, const std::string& name, double& value) {
    value = 0;
    std::string text;
    if (!getNonEmptyAttribute(attributes, name, text)) return false;
    if (parseDecimal(text, value)) return true;
    value = 0;
    logMessage(LOG_LEVEL_ERROR, "%s - invalid %s value: %s", "get", loggableRequestText(name).c_str(), loggableRequestText(text).c_str());
    return false;
}

}  // namespace vorn::server
