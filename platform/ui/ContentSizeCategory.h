#pragma once
// The system text size the user chose. Changing it posts the change notification on the default
// notification centre, as the phone does when the setting changes.

#include <string>

namespace platform::ui {

inline const std::string ContentSizeCategoryExtraSmall = "UICTContentSizeCategoryXS";
inline const std::string ContentSizeCategorySmall = "UICTContentSizeCategoryS";
inline const std::string ContentSizeCategoryMedium = "UICTContentSizeCategoryM";
inline const std::string ContentSizeCategoryLarge = "UICTContentSizeCategoryL";
inline const std::string ContentSizeCategoryExtraLarge = "UICTContentSizeCategoryXL";
inline const std::string ContentSizeCategoryExtraExtraLarge = "UICTContentSizeCategoryXXL";
inline const std::string ContentSizeCategoryExtraExtraExtraLarge = "UICTContentSizeCategoryXXXL";
inline const std::string ContentSizeCategoryAccessibilityMedium = "UICTContentSizeCategoryAccessibilityM";
inline const std::string ContentSizeCategoryAccessibilityExtraExtraExtraLarge = "UICTContentSizeCategoryAccessibilityXXXL";
inline const std::string ContentSizeCategoryDidChangeNotification = "UIContentSizeCategoryDidChangeNotification";

// Large until changed.
std::string preferredContentSizeCategory();
void setPreferredContentSizeCategory(const std::string& category);

}  // namespace platform::ui
