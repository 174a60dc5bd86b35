#pragma once
// Metrics on views and controls. A view finds its event provider on itself or up its superview
// chain (a participant screen gives its view its own provider when the view loads); a control
// reports events on its control events, and its click action on every tap once it has one.

#include "kit/metrics/VNKMetricsEvent.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

// The view's own provider, else its superview's; null at the top.
std::shared_ptr<VNKMetricsEventProvider> _vnk_metricsEventProvider(const platform::ui::View& view);
void _vnk_setMetricsEventProvider(platform::ui::View& view, std::shared_ptr<VNKMetricsEventProvider> provider);
// A participant controller's own assistant, else its parent's provider; null without a parent.
std::shared_ptr<VNKMetricsEventProvider> _vnk_metricsEventProvider(platform::ui::ViewController& controller);

// The key under which key-value coding sets a control's click action.
inline const std::string VNKMetricsClickEventActionKey = "vnk_metricsClickEventAction";
inline const std::string VNKAutoMetricsEventHandlersAddedKey = "vnk_autoMetricsEventHandlersAdded";

platform::foundation::Value vnk_metricsClickEventAction(const platform::ui::Control& control);
// Installs the automatic click handler once, then keeps the action.
void vnk_setMetricsClickEventAction(platform::ui::Control& control, const platform::foundation::Value& action);

// Submits the event each time one of the control events fires (touch-up-inside by default).
void vnk_addMetricsEventForControlEvents(platform::ui::Control& control, std::shared_ptr<VNKMetricsEvent> event, uint32_t events);
void vnk_addMetricsEvent(platform::ui::Control& control, std::shared_ptr<VNKMetricsEvent> event);
// Builds a new interaction event from the firing control's provider at each firing and submits it.
void vnk_addMetricsEventWithNamePropertiesForControlEvents(platform::ui::Control& control, const std::string& name,
                                                           std::shared_ptr<VNKImmutableSafeDictionary> properties, uint32_t events);
void vnk_addMetricsEventWithNameProperties(platform::ui::Control& control, const std::string& name,
                                           std::shared_ptr<VNKImmutableSafeDictionary> properties);
void vnk_addMetricsClickEventWithProperties(platform::ui::Control& control, std::shared_ptr<VNKImmutableSafeDictionary> properties);
void vnk_addMetricsClickEventWithAction(platform::ui::Control& control, const platform::foundation::Value& action);

// The installed flag: read and written under the control's own lock, observable by key-value
// observation under "vnk_autoMetricsEventHandlersAdded".
bool vnk_autoMetricsEventHandlersAdded(const platform::ui::Control& control);
void vnk_setAutoMetricsEventHandlersAdded(platform::ui::Control& control, bool added);
void vnk_addAutoMetricsEventHandlers(platform::ui::Control& control);

// Routes key-value writes of "vnk_metricsClickEventAction" on any control to the click action;
// installed once for the process (the assistant installs it on first use too).
void VNKInstallMetricsControlHooks();
