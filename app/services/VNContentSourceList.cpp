/*
 * Turns the kit's live server objects into plain fact records, filters and sorts them into the
 * rows of a picker, and words the title and status of a single row. Kit callbacks hop to the main
 * queue, where the view models replace their stored facts and tell a weakly held delegate. The
 * list sorts later updates on its own serial queue, so only copied facts leave the main thread.
 * The host adapter near the end is the one place that touches kit objects. The two factory
 * functions at the bottom wire everything together, and both models need their init() to run once
 * a shared pointer owns them.
 */
#include "app/services/VNContentSourceList.h"

#include "app/ui-kit/VNTextFormatting.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/network/VNKConnectionManager.h"
#include "kit/servermanager/VNKContentSourceListController.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKDeviceInfo.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cctype>

namespace {

// Lower ranks sort first: embedded 0, standard on the LAN 1, standard elsewhere 2, cloud synced 3,
// anything else 4. The route matters for standard servers only, so a cloud-synced server with
// route 1 still ranks 3.
int kindRank(const VNContentSourceFacts& s) {
    switch (s.descriptorType) {
        case 2: return 0;
        case 1: return s.route == 1 ? 1 : 2;
        case 4: return 3;
        default: return 4;
    }
}

// True for a missing, empty or whitespace-only text; all_of over an empty range is true, which
// covers the empty string. The lambda takes unsigned char because isspace is undefined for
// negative char values, which UTF-8 bytes can be.
bool blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

namespace VNContentSourceSortingHelper {

// The first key that differs decides, so the order of the tests is the sort priority. Of two
// reachable servers, an owned remote one comes before a shared one on the LAN, because ownership
// is compared before kindRank.
bool comesBefore(const VNContentSourceFacts& a, const VNContentSourceFacts& b, bool offlineAtTheBottom) {
    const bool reachableA = a.state == 3, reachableB = b.state == 3;
    if (offlineAtTheBottom && reachableA != reachableB) return reachableA;
    if (!reachableA && !reachableB && a.hasPresence != b.hasPresence) return a.hasPresence;
    // Embedded is tested ahead of ownership, so an embedded server leads even when it is not
    // marked as owned. Once this test is passed both are embedded or neither is, and rank 0 of
    // kindRank no longer decides anything here.
    const bool embeddedA = a.descriptorType == 2, embeddedB = b.descriptorType == 2;
    if (embeddedA != embeddedB) return embeddedA;
    if (a.owned != b.owned) return a.owned;
    if (kindRank(a) != kindRank(b)) return kindRank(a) < kindRank(b);
    // A server without a name compares as the empty string.
    return vnk_caselessLess(a.name.value_or(""), b.name.value_or(""));
}

std::vector<VNContentSourceFacts> sortedContentSources(const std::vector<VNContentSourceFacts>& sources, bool includeOffline,
                                                       bool offlineAtTheBottom) {
    std::vector<VNContentSourceFacts> kept;
    for (const auto& s : sources) {
        // An unknown descriptor type also covers a server whose descriptor could not be read,
        // since factsOf leaves the type at 0 then.
        if (!s.hasServer || s.descriptorType == 0) continue;
        if (s.hasConnection && s.connectionSource == 6) continue;
        // Offline means every state but reachable here, so a server still being tested (2) is
        // dropped as well.
        if (!includeOffline && s.state != 3) continue;
        kept.push_back(s);
    }
    // The stable sort keeps servers that tie on every key in the order the host listed them, so
    // equal rows do not trade places while that order stays the same.
    std::stable_sort(kept.begin(), kept.end(),
                     [offlineAtTheBottom](const auto& a, const auto& b) { return comesBefore(a, b, offlineAtTheBottom); });
    return kept;
}

}  // namespace VNContentSourceSortingHelper

// No observing starts here: shared_from_this() does not work before a shared pointer owns the
// object, so that is left to init().
VNContentSourceEntryViewModel::VNContentSourceEntryViewModel(std::shared_ptr<VNContentSourceListHost> host, VNContentSourceFacts source,
                                                             uint64_t style)
    : host_(std::move(host)), source_(std::move(source)), style_(style), waitingForPreferredDevice_(false) {}

// source_ reads host_ and not the parameter, which has been moved from by then. This relies on
// host_ being declared before source_ in the class, as members are initialised in declaration
// order.
VNContentSourceEntryViewModel::VNContentSourceEntryViewModel(std::shared_ptr<VNContentSourceListHost> host, uint64_t style)
    : host_(std::move(host)),
      following_(true),
      source_(host_ ? host_->selectedContentSource() : std::nullopt),
      style_(style),
      waitingForPreferredDevice_(false) {}

// An entry without a host stays a fixed snapshot: it gets no debouncer and no observations. With a
// host, the state observation is made in both modes and the selection observation only in the
// following mode.
void VNContentSourceEntryViewModel::init() {
    Object::init();
    if (!host_) return;
    serverUpdateDebouncer_ = VNKBlockDebouncer::create();
    serverUpdateDebouncer_->setDelay(updateDelay);
    serverUpdateDebouncer_->setMaximumDelay(updateMaximumDelay);
    observeServerState();
    if (!following_) return;
    // The entry owns the observation, so a strong capture in its block would form a cycle and keep
    // both alive.
    std::weak_ptr<VNContentSourceEntryViewModel> weak = me();
    selectionObservation_ = host_->observeSelectedContentSource([weak] {
        platform::dispatch::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->selectionDidChange();
        });
    });
}

// Drops the previous observation before anything else, so at most one is held, and none when the
// new source is empty or has no server. It reads source_, which callers must therefore update
// first.
void VNContentSourceEntryViewModel::observeServerState() {
    stateObservation_.reset();
    if (!source_ || !source_->hasServer) return;
    std::weak_ptr<VNContentSourceEntryViewModel> weak = me();
    // The identifier the observation was made for: a state change of a source given up meanwhile
    // must not be told as one of the new source.
    const std::string identifier = source_->identifier;
    stateObservation_ = host_->observeServerState(identifier, [weak, identifier] {
        // The change may be reported on any thread, while source_ and the debouncer are used on
        // the main queue. The identifier is compared after the hop, because the selection can
        // change while the block waits.
        platform::dispatch::DispatchQueue::main()->async([weak, identifier] {
            auto self = weak.lock();
            if (!self || !self->source_ || self->source_->identifier != identifier) return;
            std::weak_ptr<VNContentSourceEntryViewModel> again = self;
            self->serverUpdateDebouncer_->callBlock([again] {
                auto self = again.lock();
                if (!self) return;
                if (auto delegate = self->delegate_.lock()) delegate->contentSourceEntryViewModelDidUpdate(*self);
            });
        });
    });
}

// The order matters. source_ is replaced first because observeServerState() reads it, and the
// waiting debounced block is dismissed because it was queued for the old source and has already
// passed the identifier check. The delegate is then told directly, without the debounce delay.
void VNContentSourceEntryViewModel::selectionDidChange() {
    source_ = host_->selectedContentSource();
    serverUpdateDebouncer_->dismissBlock();
    observeServerState();
    if (auto delegate = delegate_.lock()) delegate->contentSourceEntryViewModelDidUpdate(*this);
}

// Called by the const getters before they answer, which is why source_ is mutable. In the
// following mode source_ becomes empty when nothing is selected, while a fixed entry without a
// host keeps the facts it was made with.
void VNContentSourceEntryViewModel::refresh() const {
    if (!host_) return;
    if (following_) {
        source_ = host_->selectedContentSource();
        return;
    }
    // A source the kit no longer lists keeps its last facts.
    if (!source_) return;
    if (auto now = host_->contentSourceWithIdentifier(source_->identifier)) source_ = std::move(*now);
}

// A source without a name gives an empty title; the placeholder appears only when there is no
// source at all.
std::string VNContentSourceEntryViewModel::title() const {
    refresh();
    if (source_) return source_->name.value_or("");
    return VNLocalizedString("No server selected in server list", "No server");
}

// Two cases light the indicator: an unreachable server for which a relay is suggested, and a
// connection already relayed, whatever the server's state. Style 1 does not show it.
bool VNContentSourceEntryViewModel::shouldShowRelayIndicator() const {
    auto s = server();
    if (style_ == 1 || !s) return false;
    return (s->state == 1 && s->recoverySuggestion == 1) || (s->hasConnection && s->connectionMethod == 2);
}

// Narrower than the indicator: the server must be reachable over a relay right now, and the style
// plays no part.
bool VNContentSourceEntryViewModel::shouldShowRelayConnectionSubtitle() const {
    auto s = server();
    return s && s->state == 3 && s->hasConnection && s->connectionMethod == 2;
}

// No value means there is nothing to say, and shouldApplySingleLineLayout() then drops the second
// line. Media providers are answered first, with online or offline only; one without a server
// reads as offline.
std::optional<std::string> VNContentSourceEntryViewModel::subtitle() const {
    refresh();
    if (source_ && source_->type == 1) {
        return isOnline() ? VNLocalizedString("Server list selection online indicator text", "Online")
                          : VNLocalizedString("Server list selection offline indicator text", "Offline");
    }
    auto s = server();
    // Also reached when a source exists but has no server, not just when nothing is selected. With
    // a host the waiting flag is asked for live; the stored one serves entries made without a
    // host.
    if (!s) {
        return (host_ ? host_->waitingForPreferredDevice() : waitingForPreferredDevice_)
                   ? VNLocalizedString("Loading servers hint in library picker when", "Loading...")
                   : VNLocalizedString("Tap to select hint in server list when no server is selected", "Tap to select");
    }
    // Chosen before the state is looked at, so an embedded server has this text even while
    // unreachable, and no owner name is added.
    if (s->descriptorType == 2) return VNLocalizedString("Subtitle for local server in server list", "Local and synced content");
    std::optional<std::string> text;
    if (s->state == 3) {
        if (s->descriptorType == 1) {
            // The relay test precedes the route test: a server with route 1 whose connection is
            // relayed reads "Indirect", not "Nearby".
            if (shouldShowRelayConnectionSubtitle())
                text = VNLocalizedString("Server list selection indirect connection indicator text", "Indirect");
            else if (s->route == 1)
                text = VNLocalizedString("Server list selection nearby indicator text", "Nearby");
            else
                text = VNLocalizedString("Server list selection remote indicator text", "Remote");
        } else if (s->descriptorType == 4) {
            text = VNLocalizedString("Server list selection cloud indicator text", "Cloud");
        }
    } else if (s->state == 2) {
        text = VNLocalizedString("Server list selection connecting indicator text", "Connecting");
    } else if (s->state == 1) {
        // The reason counts only while the server is unreachable. A value outside 0 to 6 leaves
        // the text unset.
        switch (s->failureReason) {
            case 0: text = VNLocalizedString("Server list selection offline indicator text", "Offline"); break;
            case 1: text = VNLocalizedString("Server list selection relay indicator text", "Direct connection unavailable"); break;
            case 2: text = VNLocalizedString("Server list selection needs update indicator text", "Needs update"); break;
            case 3: text = VNLocalizedString("Server list selection unauthorized indicator text", "Unauthorized"); break;
            case 4: text = VNLocalizedString("Server list selection unexpected response text", "Unexpected response"); break;
            case 5: text = VNLocalizedString("Server list selection identifier mismatch text", "Identifier mismatch"); break;
            case 6: text = VNLocalizedString("Server list selection unsupported device text", "Unsupported"); break;
            default: break;
        }
    }
    if (!text) return std::nullopt;
    // The owner only extends an existing status and is not shown alone: "Nearby" with the owner
    // name "Guest" becomes "Nearby (Guest)", and a blank owner name leaves "Nearby".
    if (!blank(s->ownerName)) *text += " (" + *s->ownerName + ")";
    return text;
}

VNContentSourceListViewModel::VNContentSourceListViewModel(std::shared_ptr<VNContentSourceListHost> host) : host_(std::move(host)) {}

void VNContentSourceListViewModel::init() {
    Object::init();
    // Serial, so sorts finish in the order they were queued and a later snapshot is applied after
    // an earlier one.
    queue_ = platform::dispatch::DispatchQueue::createSerial(queueLabel);
    updateDebouncer_ = VNKBlockDebouncer::create();
    updateDebouncer_->setDelay(0.5);
    updateDebouncer_->setMaximumDelay(1.0);
    // Fills the list before the caller gets the model, so the row count is usable at once. No
    // delegate can have been set yet, so nobody is notified.
    computeContentSourcesSynchronously(true);
}

VNContentSourceListViewModel::~VNContentSourceListViewModel() {
    ++timerGeneration_;
    if (updateDebouncer_) updateDebouncer_->dismissBlock();
}

// Each refresh arms the next one, which keeps the cycle going until stopAutoRefresh() is called or
// the model goes away. Calling it after a stop starts the cycle again.
void VNContentSourceListViewModel::refresh() {
    if (host_) host_->refresh();
    scheduleRefresh();
}

// A delayed block is not cancelled but outdated by number. If timer 4 is pending and a manual
// refresh arms number 5, block 4 wakes, finds 5 and does nothing, so only one chain of refreshes
// runs. stopAutoRefresh() raises the number without arming a block, which also makes
// hasPendingRefresh() false.
void VNContentSourceListViewModel::scheduleRefresh() {
    const uint64_t generation = ++timerGeneration_;
    timerArmed_ = generation;
    std::weak_ptr<VNContentSourceListViewModel> weak = me();
    platform::dispatch::dispatchAfter(autoRefreshInterval, platform::dispatch::DispatchQueue::main(), [weak, generation] {
        auto self = weak.lock();
        if (self && self->timerGeneration_ == generation) self->refresh();
    });
}

void VNContentSourceListViewModel::contentSourceListControllerDidUpdateContentSources() {
    if (!initialUpdateComplete_) {
        computeContentSourcesSynchronously(true);
        // Set after the computation, so a delegate called during that first update still sees
        // initialUpdateComplete() as false. The computation in init() does not set it, since the
        // controller has not reported by then.
        initialUpdateComplete_ = true;
        return;
    }
    std::weak_ptr<VNContentSourceListViewModel> weak = me();
    updateDebouncer_->callBlock([weak] {
        if (auto self = weak.lock()) self->computeContentSourcesSynchronously(false);
    });
}

// Reads the host on the calling thread, which must be the main one. Media providers are removed
// here because the sorting helper does not look at the type.
void VNContentSourceListViewModel::computeContentSourcesSynchronously(bool synchronously) {
    std::vector<VNContentSourceFacts> servers;
    if (host_)
        for (auto& s : host_->contentSources())
            if (s.type != 1) servers.push_back(std::move(s));
    if (synchronously) {
        // The new list is in place, and the delegate told, before this returns.
        apply(VNContentSourceSortingHelper::sortedContentSources(servers));
        return;
    }
    // Only the copied facts and a weak pointer go to the queue, so a sort under way does not keep
    // the model alive. The result returns to the main queue because contentSources_ is read there
    // without a lock.
    std::weak_ptr<VNContentSourceListViewModel> weak = me();
    queue_->async([weak, servers = std::move(servers)] {
        auto sorted = VNContentSourceSortingHelper::sortedContentSources(servers);
        platform::dispatch::DispatchQueue::main()->async([weak, sorted = std::move(sorted)]() mutable {
            if (auto self = weak.lock()) self->apply(std::move(sorted));
        });
    });
}

// Replaces the whole list, so pointers obtained from contentSourceAtIndex() must not be used
// afterwards. The delegate is told even if the new list equals the old one.
void VNContentSourceListViewModel::apply(std::vector<VNContentSourceFacts> sorted) {
    contentSources_ = std::move(sorted);
    if (auto delegate = delegate_.lock()) delegate->contentSourceListViewModelDidUpdate(*this);
}

// The pointer refers into the stored list and lasts only until the next apply(). It is also null
// before the first computation.
const VNContentSourceFacts* VNContentSourceListViewModel::contentSourceAtIndex(uint64_t index) const {
    if (!contentSources_ || index >= contentSources_->size()) return nullptr;
    return &(*contentSources_)[index];
}

// Builds a new entry on each call, with its own copy of the facts and its own observation. The
// selected flag is taken once, here, and does not follow later selection changes.
std::shared_ptr<VNContentSourceEntryViewModel> VNContentSourceListViewModel::contentSourceViewModelAtIndex(uint64_t index) {
    auto source = contentSourceAtIndex(index);
    if (!source) return nullptr;
    auto entry = vn::make<VNContentSourceEntryViewModel>(host_, *source);
    entry->setSelected(isActiveContentSource(*source));
    return entry;
}

// Compares identifiers because the facts are snapshots: the same source read at two moments may
// differ in every other field.
bool VNContentSourceListViewModel::isActiveContentSource(const VNContentSourceFacts& source) {
    auto selected = host_ ? host_->selectedContentSourceIdentifier() : std::nullopt;
    return selected && *selected == source.identifier;
}

// notFound covers three cases: no list yet, nothing selected, and a selected source that the list
// does not hold.
uint64_t VNContentSourceListViewModel::indexOfActiveContentSource() {
    if (!contentSources_) return notFound;
    for (size_t i = 0; i < contentSources_->size(); ++i)
        if (isActiveContentSource((*contentSources_)[i])) return i;
    return notFound;
}

bool VNContentSourceListViewModel::isContentSourceAtIndexReachable(uint64_t index) const {
    auto source = contentSourceAtIndex(index);
    return source && source->state == 3;
}

void VNContentSourceListViewModel::handleTapOnContentSourceAtIndex(uint64_t index) {
    // A tap on a row the recomputed list no longer has is ignored rather than read past the end.
    auto found = contentSourceAtIndex(index);
    if (!found || !host_) return;
    // A copy, since the calls below can lead to a new list, which would leave the pointer
    // dangling.
    const VNContentSourceFacts source = *found;
    // Recorded for every kind of tap, so that a relay attempt finishing late can tell whether its
    // row is still the one the user wants.
    lastTapped_ = source.identifier;
    std::weak_ptr<VNContentSourceListViewModel> weak = me();
    if (source.state == 3) {
        host_->selectContentSource(source.identifier, [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->contentSourceListViewModelDidSelectNewActiveContentSource(*self);
        });
    } else if (source.recoverySuggestion == 1) {
        // Only for a server that is not reachable now; a reachable one is selected above even if
        // it carries a relay suggestion.
        attemptRelayConnectionToContentSource(source);
    } else {
        // No block is passed: the test is started, and its outcome shows as a state change rather
        // than as a selection. The user has to tap again once the server is reachable.
        host_->whenActivationComplete(source.identifier, nullptr);
    }
}

// Once consent is stored the attempt starts directly. Otherwise the delegate receives a block to
// run on agreement; if it does not run it, nothing is stored and the next tap asks again. Without
// a delegate there is nobody to ask and no attempt is made.
void VNContentSourceListViewModel::attemptRelayConnectionToContentSource(const VNContentSourceFacts& source) {
    if (host_ && host_->hasAttemptedRelayConnection()) {
        actuallyAttemptRelayConnectionToContentSource(source.identifier);
        return;
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    std::weak_ptr<VNContentSourceListViewModel> weak = me();
    delegate->contentSourceListViewModelWillAttemptRelayConnection(*this, [weak, identifier = source.identifier] {
        if (auto self = weak.lock()) self->actuallyAttemptRelayConnectionToContentSource(identifier);
    });
}

// Relays are allowed before the connections are tested, so that the test can make use of them.
// Consent is stored when the attempt starts, not when it succeeds, so a failed attempt does not
// bring the question back.
void VNContentSourceListViewModel::actuallyAttemptRelayConnectionToContentSource(const std::string& identifier) {
    if (!host_) return;
    host_->setHasAttemptedRelayConnection(true);
    host_->attemptRelayRecovery(identifier);
    std::weak_ptr<VNContentSourceListViewModel> weak = me();
    host_->whenActivationComplete(identifier, [weak, identifier](bool succeeded) {
        auto self = weak.lock();
        // Selects only if this is still the last tapped row. If the user taps A, which needs a
        // relay, and then B, lastTapped_ is B when A succeeds, and A does not take over the
        // selection.
        if (!self || !succeeded || self->lastTapped_ != identifier || !self->host_) return;
        self->host_->selectServerAfterRecovery(identifier, [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->contentSourceListViewModelDidSelectNewActiveContentSource(*self);
        });
    });
}

namespace {

// Watches the "state" of one server for as long as it is kept.
class VNServerStateObservation : public platform::runtime::Object {
    // The object serves as the observer itself, so releasing the last reference to it ends the
    // observation.
    VN_CLASS(VNServerStateObservation, Object)
    ~VNServerStateObservation() override { vnk_unobserveAllKeyPaths(*this); }
};

// The model owns this host and the host points back weakly, which avoids a cycle. Any of the three
// kit objects may be null: queries then give empty answers and actions do nothing.
class KitContentSourceListHost : public VNContentSourceListHost, public VNKContentSourceListControllerDelegate {
public:
    KitContentSourceListHost(std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNKAppSettings> appSettings,
                             std::shared_ptr<VNKContentSourceListController> listController)
        : serverManager_(std::move(serverManager)), appSettings_(std::move(appSettings)), listController_(std::move(listController)) {}

    std::vector<VNContentSourceFacts> contentSources() override {
        std::vector<VNContentSourceFacts> out;
        if (!listController_) return out;
        for (const auto& object : listController_->contentSources())
            if (auto source = std::dynamic_pointer_cast<VNKContentSource>(object)) out.push_back(factsOf(*source));
        return out;
    }
    void refresh() override {
        if (listController_) listController_->refresh();
    }
    std::optional<std::string> selectedContentSourceIdentifier() override {
        auto selected = serverManager_ ? serverManager_->selectedContentSource() : nullptr;
        return selected ? std::optional<std::string>(selected->identifier()) : std::nullopt;
    }
    // If the identifier is not among the listed server sources, nothing is selected and the
    // completion does not run.
    void selectContentSource(const std::string& identifier, Completion completion) override {
        auto source = serverSourceWithIdentifier(identifier);
        if (source && serverManager_) serverManager_->selectContentSource(source, std::move(completion));
    }
    void attemptRelayRecovery(const std::string& identifier) override {
        auto server = serverWithIdentifier(identifier);
        if (server && server->connectionManager())
            server->connectionManager()->attemptRecoveryWithSuggestion(VNKConnectionRecoverySuggestion::AllowRelay);
    }
    // An unlisted server means the completion is not called at all, not even with false. The
    // completion itself may be empty, as for a plain retry tap, so it is tested before use.
    void whenActivationComplete(const std::string& identifier, ActivationCompletion completion) override {
        auto server = serverWithIdentifier(identifier);
        if (!server) return;
        server->whenActivationComplete([completion](const platform::ErrorPtr& error) {
            if (completion) completion(!error);
        });
    }
    void selectServerAfterRecovery(const std::string& identifier, Completion completion) override {
        auto server = serverWithIdentifier(identifier);
        if (server && serverManager_) serverManager_->selectDevice(server, VNKDeviceSelectionReason::Picker, std::move(completion));
    }
    // Without settings this reads as no consent, so the question is asked for each attempt.
    bool hasAttemptedRelayConnection() override {
        return appSettings_ && appSettings_->boolForKey(VNContentSourceListViewModel::relaySettingKey, true);
    }
    void setHasAttemptedRelayConnection(bool attempted) override {
        if (appSettings_) appSettings_->setBoolForKey(attempted, VNContentSourceListViewModel::relaySettingKey, true);
    }

    std::optional<VNContentSourceFacts> contentSourceWithIdentifier(const std::string& identifier) override {
        auto source = contentSourceObjectWithIdentifier(identifier);
        return source ? std::optional(factsOf(*source)) : std::nullopt;
    }
    std::optional<VNContentSourceFacts> selectedContentSource() override {
        auto selected = serverManager_ ? serverManager_->selectedContentSource() : nullptr;
        return selected ? std::optional(factsOf(*selected)) : std::nullopt;
    }
    bool waitingForPreferredDevice() override { return serverManager_ && serverManager_->waitingForPreferredDevice(); }
    // Returns null when the source is unknown or its server is not an observable object; the
    // caller then simply holds no observation. The change block runs on whichever thread reports
    // the change.
    Observation observeServerState(const std::string& identifier, std::function<void()> changed) override {
        auto source = contentSourceObjectWithIdentifier(identifier);
        auto server = source ? std::dynamic_pointer_cast<platform::runtime::Object>(source->server()) : nullptr;
        if (!server) return nullptr;
        auto observation = vn::make<VNServerStateObservation>();
        vnk_observeKeyPathObjectOptionsBlock(*observation, "state", server, platform::runtime::KeyValueObservingOptionNew,
                                             [changed](const platform::runtime::ObjectPtr&, const auto&) { changed(); });
        return observation;
    }
    Observation observeSelectedContentSource(std::function<void()> changed) override {
        if (!serverManager_) return nullptr;
        // Passing the manager as the sender limits this to its own notifications, so another
        // manager's selection does not trigger the block.
        return std::make_shared<platform::foundation::NotificationToken>(
            platform::foundation::NotificationCenter::defaultCenter()->addObserver(
                VNKDeviceManagerSelectedDeviceDidChange, serverManager_.get(),
                [changed](const platform::foundation::Notification&) { changed(); }));
    }

    void contentSourceListControllerDidUpdateContentSources(VNKContentSourceListController&) override {
        if (auto model = model_.lock()) model->contentSourceListControllerDidUpdateContentSources();
    }
    // Set after construction, because the model needs a finished host before it can be made. Until
    // then, and after the model is gone, controller updates are ignored.
    std::weak_ptr<VNContentSourceListViewModel> model_;

    // Copies everything in one go and keeps no reference to the kit objects, so the result can
    // cross threads. Whatever cannot be read keeps its default, and every type other than 1 is
    // stored as 2.
    static VNContentSourceFacts factsOf(const VNKContentSource& source) {
        VNContentSourceFacts f;
        f.identifier = source.identifier();
        f.name = source.name();
        f.type = source.type() == 1 ? 1 : 2;
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(source.server());
        // Also taken when the server is of another class than VNKServerDevice: such a source keeps
        // its identifier, name and type but counts as having no server.
        if (!server) return f;
        f.hasServer = true;
        if (auto descriptor = server->descriptor()) {
            f.descriptorType = int64_t(descriptor->type());
            f.hasPresence = descriptor->attributes() & VNKDeviceAttributeHasPresence;
        }
        f.owned = server->owned();
        if (server->info()) f.ownerName = server->info()->ownerName();
        f.state = int64_t(server->state());
        f.route = int64_t(server->connectionRoute());
        // Without a descriptor the connection fields hold mere defaults, so readers check
        // hasConnection before they use them.
        if (auto connection = server->connectionDescriptor()) {
            f.hasConnection = true;
            f.connectionSource = int64_t(connection->source());
            f.connectionMethod = int64_t(connection->method());
            f.secure = connection->isSecure();
        }
        f.failureReason = int64_t(server->connectionFailureReason());
        f.recoverySuggestion = int64_t(server->connectionRecoverySuggestion());
        return f;
    }

private:
    std::shared_ptr<VNKContentSource> contentSourceObjectWithIdentifier(const std::string& identifier) {
        if (listController_) {
            for (const auto& object : listController_->contentSources()) {
                auto source = std::dynamic_pointer_cast<VNKContentSource>(object);
                if (source && source->identifier() == identifier) return source;
            }
        }
        // The selected source may be one the list does not hold (yet), and the home screen's
        // entry, which follows the selection, has no list at all.
        auto selected = serverManager_ ? serverManager_->selectedContentSource() : nullptr;
        return selected && selected->identifier() == identifier ? selected : nullptr;
    }
    // Unlike the lookup above, this accepts server sources only and does not fall back to the
    // selected one, so selecting, relay recovery and connection tests reach listed servers alone.
    std::shared_ptr<VNKServerContentSource> serverSourceWithIdentifier(const std::string& identifier) {
        if (!listController_) return nullptr;
        for (const auto& object : listController_->contentSources()) {
            auto source = std::dynamic_pointer_cast<VNKServerContentSource>(object);
            if (source && source->identifier() == identifier) return source;
        }
        return nullptr;
    }
    std::shared_ptr<VNKServerDevice> serverWithIdentifier(const std::string& identifier) {
        auto source = serverSourceWithIdentifier(identifier);
        return source ? std::dynamic_pointer_cast<VNKServerDevice>(source->server()) : nullptr;
    }

    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<VNKContentSourceListController> listController_;
};

}  // namespace

std::shared_ptr<VNContentSourceListViewModel> VNMakeContentSourceListViewModel(
    std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNKAppSettings> appSettings,
    std::shared_ptr<VNKContentSourceListController> listController) {
    auto host = std::make_shared<KitContentSourceListHost>(std::move(serverManager), std::move(appSettings), listController);
    // The model's init() already asks the host for its sources, so the host must be complete here
    // apart from model_. The back pointer is then set before the controller gets its delegate, so
    // that the first update finds the model.
    auto model = vn::make<VNContentSourceListViewModel>(host);
    host->model_ = model;
    if (listController) listController->setDelegate(host);
    return model;
}

std::shared_ptr<VNContentSourceEntryViewModel> VNMakeContentSourceEntryViewModel(std::shared_ptr<VNKServerManager> serverManager,
                                                                                 uint64_t style) {
    // Settings and list controller stay null because an entry does not use them: its source is
    // found through the manager's selection, the fallback in contentSourceObjectWithIdentifier().
    auto host = std::make_shared<KitContentSourceListHost>(std::move(serverManager), nullptr, nullptr);
    return vn::make<VNContentSourceEntryViewModel>(host, style);
}
