#pragma once
// Least forms of the home, source, section, channel and search screens and their view models:
// each keeps what its definition gave it, until the screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The second macro argument is the base class. The entries name only platform bases and not each
// other, so their order is free; a stub deriving from another would have to follow it.
VN_RECORDING_STUB(VNHomeViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNHomeContentViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNHomeBrowseViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNHomeDiscoverViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNDiscoverViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNContentSourceViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNContentSourceBrowseViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNContentSourceInlinePlayerStyleViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNContentSectionViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNContentSectionItemViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNChannelsViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNLibraryViewModel, platform::runtime::Object)
// Keeps the text its owner searches for, as the search screen will.
class VNSearchViewModel : public platform::runtime::Object, public platform::di::RecordedArguments {
    // The constructor takes the same argument list as a recorded stub and moves it into
    // RecordedArguments, so this class keeps its wiring as the others do.
    VN_CLASS(VNSearchViewModel, Object)
    explicit VNSearchViewModel(std::vector<platform::di::Instance> arguments) : platform::di::RecordedArguments(std::move(arguments)) {}
    // Null until a text is set, which is distinct from an empty string. The reference is into the
    // model: it follows later changes and must not outlive it.
    const std::optional<std::string>& searchText() const { return searchText_; }
    // Replaces the earlier text, and null clears it. Nothing is searched or announced here.
    void setSearchText(std::optional<std::string> text) { searchText_ = std::move(text); }

private:
    std::optional<std::string> searchText_;
};

// These derive from ViewController, so they fit wherever the shell expects a screen.
VN_RECORDING_STUB(VNHomeViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNHomeContentViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNHomeBrowseViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNHomeDiscoverViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNDiscoverViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNContentSourceViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNContentSourceBrowseViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNContentSourceInlinePlayerStyleViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNTabbedContentViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNChannelsViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNLibraryViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNSearchViewController, platform::ui::ViewController)
