/*
 * Finds, makes and keeps the assistants that answer feature operations for a participant. A
 * request looks first in the participant's own table; on a miss it runs the class-level hook if
 * that is still due, asks the providers in the process-wide registry, and stores the result in the
 * table. The registry and each participant's table have separate locks, and both are released
 * before provider blocks or hooks run, since those may call back in here.
 */
#include "kit/Foundation/VNKFeatureAssistant.h"

#include "platform/runtime/Assert.h"

#include <deque>
#include <set>
#include <unordered_map>

namespace {

// All provider blocks recorded for one participant class, keyed by assistant class. isKind tests
// the live object, which is how instances of subclasses match too.
struct KindProvider {
    std::type_index participantType;
    std::function<bool(const platform::runtime::Object&)> isKind;
    std::map<std::type_index, VNKFeatureAssistantProviderBlock> blocks;
};

// Process-wide state; m guards every member.
struct AssistantRegistry {
    std::mutex m;
    // registerAssistantClass returns references into this container that callers keep for good.
    // Appending to a deque leaves its elements in place, where a growing vector would move them.
    std::deque<VNKAssistantClass> classes;  // stable addresses
    std::map<std::type_index, VNKFeatureAssistantProviderBlock> generalProviders;
    std::vector<KindProvider> kindProviders;  // in the order first recorded
    std::shared_ptr<VNKFeatureAssistantProvider> defaultProvider;
    std::set<std::pair<std::type_index, std::type_index>> configured;  // (participant class, assistant class)
};

AssistantRegistry& assistantRegistry() {
    // Never freed, so code that runs during static destruction can still reach the registry.
    static AssistantRegistry* r = new AssistantRegistry;
    return *r;
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    // The length test comes first: without it the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The operations each feature adds to its participants, by the assistant class that answers them.
const std::unordered_map<std::string, std::string>& methodTable() {
    // Built once, on first use; the initialization of a local static is thread-safe, and the table
    // is only read afterwards, so lookups take no lock.
    static const auto* table = [] {
        const std::pair<const char*, std::vector<const char*>> features[] = {
            {"NSNotificationCenterAssistant",
             {"observeNotification:withBlock:", "observeNotification:object:withBlock:", "observeNotifications:object:withBlock:",
              "observeNotification:withTarget:action:", "observeNotification:object:withTarget:action:",
              "observeNotifications:object:withTarget:action:", "postNotificationWithName:", "postNotificationWithName:object:",
              "postNotificationWithName:userInfo:", "postNotificationWithName:object:userInfo:"}},
            {"VNKSchedulingAssistant", {"configureSchedulerProperties", "mainThreadScheduler"}},
            {"VNKMessageForwardingAssistant",
             {"forwardMessagesWithSelector:toObject:", "forwardMessagesForProtocol:toObject:", "stopForwardingMessagesWithSelector:",
              "stopForwardingMessagesForProtocol:"}},
            {"VNKMetricsAssistant",
             {"metricsClickEventWithAction:", "metricsClickEventWithAction:forMetadataType:",
              "metricsClickEventWithAction:forMetadataTypeString:", "metricsClickEventWithProperties:", "metricsSearchEventWithProperties:",
              "metricsSettingEventWithProperties:", "metricsViewEventWithProperties:", "metricsEventWithName:interaction:properties:"}},
            {"VNKSettingsAssistant",
             {"settings", "observeSettingWithKeyPath:options:usingBlock:", "observeSettingsWithKeyPaths:options:usingBlock:",
              "objectForSettingWithKeyPath:", "setObject:forSettingWithKeyPath:"}},
            {"VNKRemoteFeatureManagerAssistant",
             {"enabledFeatureUUIDs", "isFederatedAuthEnabled", "isPodcastsMediaProviderEnabled", "isNewsMediaProviderEnabled",
              "isAnyVornTVMediaProviderEnabled", "isLiveTVFeatureEnabled", "isPhotosV5Enabled", "isPhotosAlbumsOnTVEnabled",
              "isPhotosEditAlbumsEnabled"}},
        };
        auto* t = new std::unordered_map<std::string, std::string>;
        for (auto& [assistant, selectors] : features) {
            for (auto* selector : selectors) {
                // The map goes from operation to a single assistant class, so an operation may be
                // listed under one feature only.
                VNK_PARAMETER_ASSERT_TEXT(t->count(selector) == 0, "dict[NSStringFromSelector(description.name)] == nil");
                (*t)[selector] = assistant;
            }
        }
        return t;
    }();
    return *table;
}

}  // namespace

const VNKAssistantClass& VNKFeatureAssistant::registerAssistantClass(VNKAssistantClass kind) {
    if (!hasSuffix(kind.name, "Assistant")) {
        VNK_ASSERT(false, "Assistant class " + kind.name + " should be named with the 'Assistant' suffix.");
    }
    auto& r = assistantRegistry();
    std::lock_guard g(r.m);
    for (auto& known : r.classes) {
        // Identity is the type, not the name. A repeated registration gets the first descriptor
        // back and the new one is discarded.
        if (known.type == kind.type) return known;
    }
    return r.classes.emplace_back(std::move(kind));
}

void VNKFeatureAssistant::setDefaultProvider(std::shared_ptr<VNKFeatureAssistantProvider> provider) {
    auto& r = assistantRegistry();
    std::lock_guard g(r.m);
    // Replaces the earlier default; passing null leaves no fallback.
    r.defaultProvider = std::move(provider);
}

std::shared_ptr<VNKFeatureAssistantProvider> VNKFeatureAssistant::defaultProvider() {
    auto& r = assistantRegistry();
    std::lock_guard g(r.m);
    return r.defaultProvider;
}

void VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(const VNKAssistantClass& kind, VNKFeatureAssistantProviderBlock block) {
    auto& r = assistantRegistry();
    std::lock_guard g(r.m);
    // One block per assistant class: a later one replaces the earlier. The block must be callable,
    // since an empty function would throw when a participant asks for its assistant.
    r.generalProviders[kind.type] = std::move(block);
}

void VNKFeatureAssistant::provideAssistantsToParticipantsOfKind(std::type_index participantType,
                                                                std::function<bool(const platform::runtime::Object&)> isKind,
                                                                const VNKAssistantClass& kind, VNKFeatureAssistantProviderBlock block) {
    auto& r = assistantRegistry();
    std::lock_guard g(r.m);
    for (auto& provider : r.kindProviders) {
        // A participant class recorded before keeps its place in the order and its first isKind;
        // only the block for this assistant class is added or replaced.
        if (provider.participantType == participantType) {
            provider.blocks[kind.type] = std::move(block);
            return;
        }
    }
    KindProvider provider{participantType, std::move(isKind), {}};
    provider.blocks[kind.type] = std::move(block);
    r.kindProviders.push_back(std::move(provider));
}

// Registered classes and the record of configured pairs stay, so references to descriptors remain
// valid and hooks that already ran do not run again.
void VNKFeatureAssistant::resetProviders() {
    auto& r = assistantRegistry();
    std::lock_guard g(r.m);
    r.generalProviders.clear();
    r.kindProviders.clear();
    r.defaultProvider.reset();
}

VNKFeatureAssistantPtr VNKFeatureAssistant::assistantForParticipant(const VNKAssistantClass& kind, const VNKParticipantPtr& participant) {
    std::vector<VNKFeatureAssistantProviderBlock> blocks;
    std::shared_ptr<VNKFeatureAssistantProvider> fallback;
    {
        auto& r = assistantRegistry();
        std::lock_guard g(r.m);
        // Entries are tried in recording order, not by closeness of type: if a base class was
        // recorded before its subclass, the base's block is asked first, even for an instance of
        // the subclass.
        for (auto& provider : r.kindProviders) {
            auto it = provider.blocks.find(kind.type);
            // A null participant matches no kind but can still be served by the general or default
            // provider. isKind runs with the registry locked, so it must not call back into the
            // registry.
            if (it != provider.blocks.end() && participant && provider.isKind(*participant)) blocks.push_back(it->second);
        }
        if (auto it = r.generalProviders.find(kind.type); it != r.generalProviders.end()) blocks.push_back(it->second);
        // The copied pointer keeps the default provider alive if another thread replaces it during
        // the calls below.
        fallback = r.defaultProvider;
    }
    // Providers run outside the lock: they build assistants that may record providers themselves.
    for (auto& block : blocks) {
        // A block may decline by returning null, which passes the request on to the next one.
        if (auto assistant = block(participant)) return assistant;
    }
    if (fallback) {
        if (auto assistant = fallback->featureAssistantOfKindForParticipant(kind, participant)) return assistant;
    }
    VNK_ASSERT(false, "Couldn't create assistant with class " + kind.name + " for participant " +
                          (participant ? participant->description() : std::string("(null)")));
    return nullptr;
}

std::optional<std::string> VNKFeatureAssistant::assistantClassForSelector(const std::string& selector) {
    auto& table = methodTable();
    // The whole selector must match, colons included: "settings" gives "VNKSettingsAssistant",
    // while "settings:" gives nothing.
    auto it = table.find(selector);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

void VNKFeatureAssistant::configureParticipantClassOnce(const VNKAssistantClass& kind, const platform::runtime::Object& participant) {
    // The dynamic type of the object, so a subclass gets its own run of the hook even when its
    // base class has had one.
    std::type_index type = typeid(participant);
    {
        auto& r = assistantRegistry();
        std::lock_guard g(r.m);
        // The pair is recorded before the hook runs, so a hook that leads back here for the same
        // pair returns at once instead of recursing.
        if (!r.configured.insert({type, kind.type}).second) return;
    }
    if (kind.configureParticipantClass) kind.configureParticipantClass(VNKParticipantClass{type, participant.className()});
}

VNKParticipantPtr VNKFeatureParticipant::participantPtr() const {
    auto* object = participantObject();
    // Gives null while no shared_ptr owns the object yet, as in its constructor, and once its
    // destruction has begun.
    return object ? object->weak_from_this().lock() : nullptr;
}

VNKFeatureAssistantPtr VNKFeatureParticipant::assistantOfKind(const VNKAssistantClass& kind) {
    {
        std::lock_guard g(assistantsMutex_);
        if (auto it = assistants_.find(kind.type); it != assistants_.end()) return it->second;
    }
    auto self = participantPtr();
    if (auto* object = participantObject()) VNKFeatureAssistant::configureParticipantClassOnce(kind, *object);
    // Made outside the lock: a provider may send the participant other feature operations.
    auto assistant = VNKFeatureAssistant::assistantForParticipant(kind, self);
    if (!assistant) return nullptr;
    std::lock_guard g(assistantsMutex_);
    // If a nested call or another thread stored an assistant of this kind in the meantime, emplace
    // keeps that one and the new one is dropped, so all callers share a single assistant.
    return assistants_.emplace(kind.type, std::move(assistant)).first->second;
}

// Returns a snapshot, ordered by type and not by creation, that callers can walk without holding
// the lock.
std::vector<VNKFeatureAssistantPtr> VNKFeatureParticipant::assistants() const {
    std::lock_guard g(assistantsMutex_);
    std::vector<VNKFeatureAssistantPtr> out;
    for (auto& [type, assistant] : assistants_) out.push_back(assistant);
    return out;
}

// Only looks; unlike assistantOfKind it never makes an assistant.
bool VNKFeatureParticipant::hasAssistantOfKind(const VNKAssistantClass& kind) const {
    std::lock_guard g(assistantsMutex_);
    return assistants_.count(kind.type) > 0;
}
