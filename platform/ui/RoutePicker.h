#pragma once
// The platform's route picker screen, registered under the media framework's class name: code
// that presents it recognises it by that name only.

#include "platform/ui/ViewController.h"

namespace platform::ui {

class RoutePickerViewController : public ViewController {
public:
    static const char* staticClassName() { return "MPAVRoutingViewController"; }
    const char* className() const override { return "MPAVRoutingViewController"; }
    bool isKindOfClassNamed(std::string_view name) const override {
        return name == "MPAVRoutingViewController" || ViewController::isKindOfClassNamed(name);
    }
};

}  // namespace platform::ui
