/*
 * Keeps title attributes as an associated value on the bar; the cast when reading is unchecked, so
 * only TitleTextAttributes may be stored under this key.
 */
#include "platform/ui/NavigationBarTitle.h"

namespace platform::ui {

namespace {
// Its address is the key; the value is never read.
const char titleTextAttributesKey = 0;
}

std::shared_ptr<const TitleTextAttributes> titleTextAttributesOf(const NavigationBar& bar) {
    return std::static_pointer_cast<const TitleTextAttributes>(bar.associatedValue(&titleTextAttributesKey));
}

void setTitleTextAttributes(NavigationBar& bar, TitleTextAttributes attributes) {
    bar.setAssociatedValue(&titleTextAttributesKey, std::make_shared<TitleTextAttributes>(std::move(attributes)));
}

}  // namespace platform::ui
