/*
 * Connects UI controls to metrics events, so that a touch ends in an event's submit(). A control
 * can carry a ready-made event, a name with properties, or a stored click action; in the last two
 * cases the event is built when the control fires, by the provider found at that moment. That
 * search climbs through the superviews to the nearest provider, so a control may be prepared
 * before it joins a view tree. State lives on the views as associated values, with the automatic
 * handler's flag guarded by the control's lock.
 */
#include "kit/metrics/VNKMetricsUIAdditions.h"

#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEventNames.h"
#include "platform/runtime/Assert.h"

#include <mutex>

using platform::foundation::Value;
using platform::ui::Control;
using platform::ui::ControlEventTouchUpInside;

namespace {

// Keys of the associated values (their addresses are the keys).
const char kMetricsEventProviderKey = 0;
const char kClickEventActionKey = 0;
const char kAutoHandlersAddedKey = 0;

// Associated values are cast back without a check, so whatever is stored under the provider key
// must be this box.
struct ProviderBox {
    std::shared_ptr<VNKMetricsEventProvider> provider;
};

std::shared_ptr<VNKImmutableSafeDictionary> clickProperties(const Value& action) {
    auto properties = VNKMutableSafeDictionary::create();
    properties->setObjectForKey(action, VNKMetricsEventPropertyAction);
    return properties->copy();
}

void installAutoClickHandler(Control& control) {
    control.addActionForControlEvents(
        [](Control& sender) {
            // Provider and action are read at touch time, so a later change of either takes effect
            // without a new handler. Once the action is cleared the handler stays installed but
            // submits nothing. A missing provider is silent here, whereas the handler for named
            // events asserts.
            auto provider = _vnk_metricsEventProvider(sender);
            Value action = vnk_metricsClickEventAction(sender);
            if (!provider || action.isNilOrNull()) return;
            if (auto event =
                    provider->metricsEventWithNameInteractionProperties(VNKMetricsEventNameClientClick, true, clickProperties(action)))
                event->submit();
        },
        ControlEventTouchUpInside);
}

}  // namespace

// For a button in a cell in a table, with a provider set on the table alone, two steps up find it.
// The search gives null when the topmost view has none; view controllers are not consulted.
std::shared_ptr<VNKMetricsEventProvider> _vnk_metricsEventProvider(const platform::ui::View& view) {
    if (auto box = std::static_pointer_cast<ProviderBox>(view.associatedValue(&kMetricsEventProviderKey)); box && box->provider)
        return box->provider;
    auto superview = view.superview();
    return superview ? _vnk_metricsEventProvider(*superview) : nullptr;
}

// Null removes the box, after which the view inherits from its superviews again.
void _vnk_setMetricsEventProvider(platform::ui::View& view, std::shared_ptr<VNKMetricsEventProvider> provider) {
    view.setAssociatedValue(&kMetricsEventProviderKey,
                            provider ? std::make_shared<ProviderBox>(ProviderBox{std::move(provider)}) : nullptr);
}

std::shared_ptr<VNKMetricsEventProvider> _vnk_metricsEventProvider(platform::ui::ViewController& controller) {
    // The chain ends at the first participant: its assistant relays to the participants above.
    if (auto* participant = dynamic_cast<VNKMetricsParticipant*>(&controller)) return participant->metricsAssistant();
    auto parent = controller.parentViewController();
    return parent ? _vnk_metricsEventProvider(*parent) : nullptr;
}

Value vnk_metricsClickEventAction(const Control& control) {
    auto stored = std::static_pointer_cast<Value>(control.associatedValue(&kClickEventActionKey));
    return stored ? *stored : Value();
}

// A nil action removes the stored value; a null one is stored, but the touch handler treats both
// as no action. The handler is installed in either case.
void vnk_setMetricsClickEventAction(Control& control, const Value& action) {
    vnk_addAutoMetricsEventHandlers(control);
    control.setAssociatedValue(&kClickEventActionKey, action.isNil() ? nullptr : std::make_shared<Value>(action));
}

// The same event object is submitted at each firing, so one that disallows multiple submissions
// goes out once. Its engine was fixed at creation; the control's provider plays no part.
void vnk_addMetricsEventForControlEvents(Control& control, std::shared_ptr<VNKMetricsEvent> event, uint32_t events) {
    if (!event) return;
    control.addActionForControlEvents([event](Control&) { event->submit(); }, events);
}

void vnk_addMetricsEvent(Control& control, std::shared_ptr<VNKMetricsEvent> event) {
    vnk_addMetricsEventForControlEvents(control, std::move(event), ControlEventTouchUpInside);
}

void vnk_addMetricsEventWithNamePropertiesForControlEvents(Control& control, const std::string& name,
                                                           std::shared_ptr<VNKImmutableSafeDictionary> properties, uint32_t events) {
    control.addActionForControlEvents(
        [name, properties](Control& sender) {
            auto provider = _vnk_metricsEventProvider(sender);
            if (!provider) {
                VNK_ASSERT(false, "No metrics event provider found");
                // Needed when the assertion does not stop the program, because provider is
                // dereferenced next.
                return;
            }
            if (auto event = provider->metricsEventWithNameInteractionProperties(name, true, properties)) event->submit();
        },
        events);
}

void vnk_addMetricsEventWithNameProperties(Control& control, const std::string& name,
                                           std::shared_ptr<VNKImmutableSafeDictionary> properties) {
    vnk_addMetricsEventWithNamePropertiesForControlEvents(control, name, std::move(properties), ControlEventTouchUpInside);
}

void vnk_addMetricsClickEventWithProperties(Control& control, std::shared_ptr<VNKImmutableSafeDictionary> properties) {
    vnk_addMetricsEventWithNameProperties(control, VNKMetricsEventNameClientClick, std::move(properties));
}

// The action is fixed in the handler's properties here, apart from the stored click action, so
// vnk_setMetricsClickEventAction does not change it later.
void vnk_addMetricsClickEventWithAction(Control& control, const Value& action) {
    vnk_addMetricsClickEventWithProperties(control, clickProperties(action));
}

bool vnk_autoMetricsEventHandlersAdded(const Control& control) {
    // This lock must be recursive: vnk_addAutoMetricsEventHandlers holds it while calling this
    // function and the setter.
    std::lock_guard g(control.synchronized());
    auto flag = std::static_pointer_cast<bool>(control.associatedValue(&kAutoHandlersAddedKey));
    return flag && *flag;
}

// Changes the flag alone and leaves handlers as they are: after false, the next
// vnk_addAutoMetricsEventHandlers installs another handler; after true, it installs none.
void vnk_setAutoMetricsEventHandlersAdded(Control& control, bool added) {
    std::lock_guard g(control.synchronized());
    control.willChangeValueForKey(VNKAutoMetricsEventHandlersAddedKey);
    control.setAssociatedValue(&kAutoHandlersAddedKey, std::make_shared<bool>(added));
    control.didChangeValueForKey(VNKAutoMetricsEventHandlersAddedKey);
}

void vnk_addAutoMetricsEventHandlers(Control& control) {
    // Check and install under the control's lock: two first settings of an action install one handler.
    std::lock_guard g(control.synchronized());
    if (vnk_autoMetricsEventHandlersAdded(control)) return;
    installAutoClickHandler(control);
    vnk_setAutoMetricsEventHandlersAdded(control, true);
}

void VNKInstallMetricsControlHooks() {
    static std::once_flag once;
    // Keeps repeated calls from registering the hook again.
    std::call_once(once, [] {
        Control::addSetValueHook([](Control& control, const Value& value, const std::string& key) {
            if (key != VNKMetricsClickEventActionKey) return false;
            // Setting the value by key takes the same route as a direct call, so it installs the
            // touch handler too.
            vnk_setMetricsClickEventAction(control, value);
            return true;
        });
    });
}
