/*
 * Builds an error's texts; the long description embeds the localized one and adds the user info
 * when there is any.
 */
#include "platform/foundation/Error.h"

namespace platform {

std::string Error::localizedDescription() const {
    // An entry that is not a string counts as absent.
    if (auto value = userInfo_.find(LocalizedDescriptionKey); value && value->string()) return *value->string();
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    if (!userInfo_.empty()) out += " UserInfo=" + userInfo_.description();
    return out;
}

}  // namespace platform
