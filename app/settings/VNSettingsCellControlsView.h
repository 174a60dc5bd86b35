#pragma once
// The accessory controls of a settings cell (text fields, switches). The app's appearance gives
// text fields inside it accent-coloured text.

#include "platform/ui/View.h"

class VNSettingsCellControlsView : public platform::ui::View {
    VN_CLASS(VNSettingsCellControlsView, View)
};
