#pragma once
// The first-run coach marks: tips pointing at a view. The tip screens come with the first-run
// screens; until then this least form keeps each request, so the app asks at the right moments
// while nothing is drawn.

#include "platform/base/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct VNTutorialRequest {
    std::string identifier;
    std::weak_ptr<platform::ui::ViewController> fromViewController;
    std::weak_ptr<platform::ui::View> highlightedView;
    platform::ui::EdgeInsets edgeInsets;
    std::string text;
    std::string metricsEventPane;
    double tapViewAfter = 0;
    std::function<void()> tapAction;
};

class VNTutorialViewManager : public platform::runtime::Object {
    VN_CLASS(VNTutorialViewManager, Object)

    // Decides whether and when the tip shows; a tip seen before is never shown again.
    virtual void showTutorialWithId(VNTutorialRequest request);

    // The latest request of each tip, oldest first: asked again, a tip moves to the end, so the
    // list stays as short as the set of tips however often the app asks.
    const std::vector<VNTutorialRequest>& requests() const { return requests_; }
    size_t timesAsked() const { return timesAsked_; }

private:
    std::vector<VNTutorialRequest> requests_;
    size_t timesAsked_ = 0;
};
