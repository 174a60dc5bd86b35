/*
 * Builds metrics events for objects that take part in metrics, and reports view-controller
 * appearances through process-wide hooks. A call on a participant goes to its assistant, which
 * merges standing and given properties and passes them to a provider; that provider may be another
 * assistant, so an event can climb several levels. The click, search, setting and view methods
 * then check required properties on the event that comes back. Constructing a participant or an
 * assistant installs the hooks, and the appearance hook is the one place here that submits an
 * event.
 */
#include "kit/metrics/VNKMetricsAssistant.h"

#include "kit/metrics/VNKMetricsEventNames.h"
#include "kit/metrics/VNKMetricsUIAdditions.h"
#include "kit/metrics/VNKViewControllerModalDismissal.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Assert.h"

#include <mutex>
#include <set>
#include <typeindex>

using platform::foundation::Value;

namespace {

// False for a null event, for an event without properties and for a key that is absent or null, so
// a true answer also proves that event and event->properties() can be dereferenced.
bool hasProperty(const std::shared_ptr<VNKMetricsEvent>& event, const std::string& key) {
    return event && event->properties() && !event->properties()->objectForKey(key).isNilOrNull();
}

std::shared_ptr<VNKSafeDictionary> dictionaryWith(std::initializer_list<std::pair<std::string, Value>> entries) {
    auto properties = VNKMutableSafeDictionary::create();
    for (const auto& [key, value] : entries) properties->setObjectForKey(value, key);
    return properties->copy();
}

}  // namespace

// ---- participant: every addition goes to the assistant

namespace {

// A participant without an assistant (no engine configured) makes no events.
template <class Method, class... Args>
std::shared_ptr<VNKMetricsEvent> askAssistant(VNKMetricsParticipant& participant, Method method, const Args&... args) {
    // Method is deduced from a pointer to member, so a forwarded name must have a single overload
    // in VNKMetricsAssistant; a second one would make the deduction ambiguous.
    auto assistant = participant.metricsAssistant();
    return assistant ? ((*assistant).*method)(args...) : nullptr;
}

}  // namespace

VNKMetricsParticipant::VNKMetricsParticipant() {
    VNKInstallMetricsViewControllerHooks();
    VNKInstallMetricsControlHooks();
}

// A participant that is a view controller has its class checked before the lookup; the check does
// its work for the first object of a class and returns at once for later ones.
std::shared_ptr<VNKMetricsAssistant> VNKMetricsParticipant::metricsAssistant() {
    if (auto* controller = dynamic_cast<platform::ui::ViewController*>(participantObject()))
        VNKMetricsAssistant::configureParticipantViewControllerClass(*controller);
    return assistantOfKind<VNKMetricsAssistant>();
}

// Overrides the provider interface, so a participant can itself serve as another object's event
// provider; the event then picks up this participant's standing properties on its way.
std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsEventWithNameInteractionProperties(
    const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsEventWithNameInteractionProperties, name, interaction, properties);
}

// This and the forwarders below add nothing of their own: merging, required-property checks and
// the page notification happen in the assistant method of the same name.
std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsClickEventWithAction(const Value& action) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsClickEventWithAction, action);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsClickEventWithActionForMetadataType(const Value& action,
                                                                                                   VNKMetadataType type) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsClickEventWithActionForMetadataType, action, type);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsClickEventWithActionForMetadataTypeString(const Value& action,
                                                                                                         const Value& type) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsClickEventWithActionForMetadataTypeString, action, type);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsClickEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsClickEventWithProperties, properties);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsSearchEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsSearchEventWithProperties, properties);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsSettingEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsSettingEventWithProperties, properties);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsParticipant::metricsViewEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    return askAssistant(*this, &VNKMetricsAssistant::metricsViewEventWithProperties, properties);
}

// ---- assistant

VNKMetricsAssistant::VNKMetricsAssistant(const VNKParticipantPtr& participant, std::shared_ptr<VNKMetricsEngine> metricsEngine)
    : VNKFeatureAssistant(participant), metricsEngine_(std::move(metricsEngine)) {
    VNKInstallMetricsViewControllerHooks();
    VNKInstallMetricsControlHooks();
}

// Asks in order the participant itself, its parent view controller and the engine. The two casts
// are independent, so a view controller that is no metrics participant still gets its parent's
// provider. A null participant ends at the engine, as dynamic_cast of a null pointer gives null.
std::shared_ptr<VNKMetricsEventProvider> VNKMetricsAssistant::metricsEventProvider() const {
    auto object = participant();
    auto* metricsParticipant = dynamic_cast<VNKMetricsParticipant*>(object.get());
    if (metricsParticipant) {
        // An engaged optional ends the search even when the pointer in it is null: such a
        // participant gets no provider, and so no events, instead of falling back to the parent or
        // the engine.
        if (auto own = metricsParticipant->metricsEventProvider()) return *own;
    }
    if (auto* controller = dynamic_cast<platform::ui::ViewController*>(object.get())) {
        if (auto parent = controller->parentViewController()) {
            if (auto provider = _vnk_metricsEventProvider(*parent)) return provider;
        }
    }
    return metricsEngine_;
}

std::shared_ptr<VNKImmutableSafeDictionary> VNKMetricsAssistant::metricsEventProperties() const {
    auto object = participant();
    auto* metricsParticipant = dynamic_cast<VNKMetricsParticipant*>(object.get());
    if (!metricsParticipant) return nullptr;
    return metricsParticipant->metricsEventProperties().value_or(nullptr);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsEventWithNameInteractionProperties(
    const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) {
    // The participant's standing properties lie under the given ones, so the nearest
    // participant's values win as an event climbs a chain of assistants.
    auto standing = metricsEventProperties();
    auto merged = standing ? standing->mutableCopy() : VNKMutableSafeDictionary::create();
    // With {action: play} given and {page: list} standing, the merge holds both. If the provider
    // is a parent's assistant with standing {page: home, section: music}, it receives them as its
    // given properties and ends with {page: list, section: music, action: play}.
    if (properties) merged->addEntriesFromDictionary(*properties);
    auto provider = metricsEventProvider();
    return provider ? provider->metricsEventWithNameInteractionProperties(name, interaction, merged->copy()) : nullptr;
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsClickEventWithAction(const Value& action) {
    return metricsClickEventWithProperties(dictionaryWith({{VNKMetricsEventPropertyAction, action}}));
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsClickEventWithActionForMetadataType(const Value& action,
                                                                                                 VNKMetadataType type) {
    // The transformer run in reverse turns the enumerator's number back into text, so the typed
    // variant can share the path of the string variant.
    Value text = VNKValueTransformers::reverseTransform(VNKStringToMetadataTypeTransformer, Value(static_cast<int64_t>(type)));
    return metricsClickEventWithActionForMetadataTypeString(action, text);
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsClickEventWithActionForMetadataTypeString(const Value& action,
                                                                                                       const Value& type) {
    return metricsClickEventWithProperties(dictionaryWith({{VNKMetricsEventPropertyAction, action}, {VNKMetricsEventPropertyType, type}}));
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsClickEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    // The checks below read the finished event, not the properties argument, because the page or
    // action may come from the standing properties of this participant or of an ancestor. A null
    // event counts as lacking each of them.
    auto event = metricsEventWithNameInteractionProperties(VNKMetricsEventNameClientClick, true, properties);
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertyAction),
                              "[event.properties[VNKMetricsEventPropertyAction] vnk_nonNull]");
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertyPage),
                              "[event.properties[VNKMetricsEventPropertyPage] vnk_nonNull]");
    return event;
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsSearchEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    auto event = metricsEventWithNameInteractionProperties(VNKMetricsEventNameClientSearch, true, properties);
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertyPage),
                              "[event.properties[VNKMetricsEventPropertyPage] vnk_nonNull]");
    return event;
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsSettingEventWithProperties(
    const std::shared_ptr<VNKSafeDictionary>& properties) {
    auto event = metricsEventWithNameInteractionProperties(VNKMetricsEventNameClientSetting, true, properties);
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertySetting),
                              "[event.properties[VNKMetricsEventPropertySetting] vnk_nonNull]");
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertyValue),
                              "[event.properties[VNKMetricsEventPropertyValue] vnk_nonNull]");
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertyPage),
                              "[event.properties[VNKMetricsEventPropertyPage] vnk_nonNull]");
    return event;
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsAssistant::metricsViewEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties) {
    auto event = metricsEventWithNameInteractionProperties(VNKMetricsEventNameClientView, true, properties);
    VNK_PARAMETER_ASSERT_TEXT(hasProperty(event, VNKMetricsEventPropertyPage),
                              "[event.properties[VNKMetricsEventPropertyPage] vnk_nonNull]");
    // The page is announced when the event is built, so the notification goes out even if the
    // caller then drops the event. The test is repeated here because it guards the dereferences
    // below against a null event or missing properties.
    if (hasProperty(event, VNKMetricsEventPropertyPage)) {
        platform::foundation::Dictionary info;
        info.setObjectForKey(event->properties()->objectForKey(VNKMetricsEventPropertyPage), VNKMetricsEventPropertyPage);
        platform::foundation::NotificationCenter::defaultCenter()->post(VNKMetricsAssistantViewedPageNotification, nullptr,
                                                                        std::move(info));
    }
    return event;
}

// typeid of the reference gives the controller's dynamic type, so a subclass is checked separately
// from its base. The insertion is the test: the first controller of a class inserts and goes on, a
// second one finds the entry and returns.
void VNKMetricsAssistant::configureParticipantViewControllerClass(const platform::ui::ViewController& controller) {
    static std::mutex m;
    // Allocated once and never deleted, so a call made while static objects are being destroyed at
    // exit still finds a valid set.
    static std::set<std::type_index>* configured = new std::set<std::type_index>;
    {
        std::lock_guard g(m);
        if (!configured->insert(typeid(controller)).second) return;
    }
    VNK_PARAMETER_ASSERT_TEXT(dynamic_cast<const VNKViewControllerMetricsParticipant*>(&controller) != nullptr,
                              "[cls conformsToProtocol:@protocol(VNKViewControllerMetricsParticipant)]");
    VNKInstallMetricsViewControllerHooks();
}

// Reached from both constructors and from the class check; without the once flag each further call
// would add the hooks again, and one appearance would be reported several times.
void VNKInstallMetricsViewControllerHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A controller's controls find their provider by walking up from its view.
        platform::ui::ViewController::addViewDidLoadHook([](platform::ui::ViewController& controller) {
            if (!dynamic_cast<VNKMetricsParticipant*>(&controller)) return;
            if (auto view = controller.view()) _vnk_setMetricsEventProvider(*view, _vnk_metricsEventProvider(controller));
        });
        platform::ui::ViewController::addViewDidAppearHook([](platform::ui::ViewController& controller, bool) {
            auto* participant = dynamic_cast<VNKViewControllerMetricsParticipant*>(&controller);
            if (!participant || vnk_isBecomingVisibleDuringModalDismissal(controller)) return;
            if (!participant->shouldSubmitMetricsEventForViewDidAppear().value_or(false)) return;
            // No properties are given, so the page that a view event needs has to come from
            // standing properties, here or further up the chain. A null event is skipped.
            if (auto event = participant->metricsViewEventWithProperties(nullptr)) event->submit();
        });
    });
}
