/*
 * Joins a class name, an address and ready-made field texts into one line; callers turn values
 * into strings first.
 */
#pragma once
// The kit's debug description of model objects: "<Class:0x... field=value field=value>".

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline std::string VNKDebugDescription(const char* className, const void* self,
                                       const std::vector<std::pair<std::string, std::string>>& fields) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", self);
    std::string text = std::string("<") + className + ':' + address + ' ';
    for (size_t i = 0; i < fields.size(); ++i) {
        // The header already ends in a space, so the first field adds none: iden=5 and key=a give
        // "iden=5 key=a".
        if (i) text += ' ';
        text += fields[i].first + '=' + fields[i].second;
    }
    return text + '>';
}

inline std::string VNKDescriptionText(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }
