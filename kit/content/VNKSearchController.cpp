/*
 * Runs one search as a set of providers and keeps in searchProviders_ those whose end has not come
 * yet. Beginning a search clears the old state, fills that list completely and then starts the
 * providers. Their updates come back through the delegate methods and are folded into
 * globalSections_, and the search ends when the last listed provider leaves. Leaving the list also
 * silences a provider, because callbacks from an unlisted one are ignored. A blank string is
 * treated as a reset.
 */
#include "kit/content/VNKSearchController.h"

#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <utility>

namespace {

// An empty string counts as blank too, since all_of over nothing is true. The unsigned char keeps
// bytes of 128 and above, as in UTF-8 text, from turning negative; they count as text.
bool isBlankSearchString(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::optional<platform::runtime::Property> VNKSearchController::settingsPropertyDeclaration() const {
    return VNKSettingsPropertyWithProtocol(VNKSearchSettings::protocol());
}

bool VNKSearchController::shouldSearchSelectedServerOnly() {
    if (settings()) return settingsAs<VNKSearchSettings>().shouldSearchSelectedServerOnly();
    return selectedServerOnly_;
}

bool VNKSearchController::shouldSearchChannels() {
    if (settings()) return settingsAs<VNKSearchSettings>().shouldSearchChannels();
    return channels_;
}

void VNKSearchController::setShouldSearchSelectedServerOnly(bool value) {
    // The comparison is with the value in effect, which may come from the settings store and
    // differ from the member.
    if (value == shouldSearchSelectedServerOnly()) return;
    selectedServerOnly_ = value;
    if (settings()) settingsAs<VNKSearchSettings>().setShouldSearchSelectedServerOnly(value);
    if (currentString_ && !currentString_->empty()) beginSearchWithString(*currentString_);
}

void VNKSearchController::setShouldSearchChannels(bool value) {
    if (value == shouldSearchChannels()) return;
    channels_ = value;
    if (settings()) settingsAs<VNKSearchSettings>().setShouldSearchChannels(value);
    if (currentString_ && !currentString_->empty()) beginSearchWithString(*currentString_);
}

std::weak_ptr<VNKSearchProviderDelegate> VNKSearchController::weakDelegateSelf() {
    // shared_from_this needs a shared_ptr that already owns the controller, so this can't be
    // called from the constructor.
    return std::static_pointer_cast<VNKSearchController>(shared_from_this());
}

bool VNKSearchController::isListed(const VNKSearchProvider& provider) const {
    if (!searchProviders_) return false;
    // Compared by address: two providers for the same source are still different ones.
    return std::any_of(searchProviders_->begin(), searchProviders_->end(), [&](const auto& listed) { return listed.get() == &provider; });
}

void VNKSearchController::beginSearchWithString(const std::string& string) {
    if (isBlankSearchString(string)) return reset();
    // Comes before the new state is set, because it wipes the sections and the provider list. If
    // the old search was still running, the delegate hears its cancelled end before the new one's
    // start.
    internalReset();
    if (auto d = delegate()) d->searchControllerWillBeginSearchWithString(*this, string);
    currentString_ = string;
    globalSections_.emplace();
    searchProviders_.emplace();
    std::vector<VNKDeviceManager::DevicePtr> devices;
    if (serverManager_) devices = serverManager_->devices();
    VNK_PARAMETER_ASSERT_TEXT(!devices.empty(), "[self.serverManager devices].count > 0");
    if (shouldSearchSelectedServerOnly() && serverManager_) {
        // Without a selected device the full list stays, and all servers are searched.
        if (auto selected = serverManager_->selectedDevice()) devices = {selected};
    }
    if (additionalSearchProvider_) searchProviders_->push_back(additionalSearchProvider_);
    for (auto& device : devices) {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        VNK_PARAMETER_ASSERT_TEXT(server != nullptr, "VNK_AS_CLASS(server, VNKServer)");
        if (!server) continue;
        // The list is filled completely before the first provider starts. With two providers,
        // starting the first while it was alone would let an immediate end empty the list and end
        // the search before the second was asked.
        for (auto& provider : searchProvidersForServer(server)) searchProviders_->push_back(provider);
    }
    // A copy: a provider that ends at once changes the list.
    auto providers = *searchProviders_;
    // With no server to ask, no provider's end will come to end the search.
    if (providers.empty()) {
        if (auto d = delegate()) d->searchControllerDidEndSearchWithStringWasCancelled(*this, string, false);
        return;
    }
    for (auto& provider : providers) provider->beginSearchWithString(string);
}

std::vector<VNKSearchProviderPtr> VNKSearchController::searchProvidersForServer(const std::shared_ptr<VNKServerDevice>& server) {
    std::vector<VNKSearchProviderPtr> providers;
    if (!server) return providers;
    std::shared_ptr<VNKContentSource> source = server->defaultContentSource();
    if (server->supportsHubSearch())
        providers.push_back(vn::make<VNKHubSearchProvider>(source));
    else
        providers.push_back(vn::make<VNKLegacySearchProvider>(source));
    // The setting and the server's own flag must both allow it.
    if (shouldSearchChannels() && server->valueForKey("allowsChannelAccess").boolValue())
        providers.push_back(vn::make<VNKChannelSearchProvider>(source));
    // Set here so that the caller can start them at once; without a delegate a provider's end
    // would go unheard and the search would not finish.
    for (auto& provider : providers) provider->setDelegate(weakDelegateSelf());
    return providers;
}

// Does nothing when no provider is running, so a finished search is not reported as cancelled. The
// string and the sections found so far stay in place.
void VNKSearchController::cancelSearch() {
    if (!searchProviders_ || searchProviders_->empty()) return;
    // The search ends here: the providers' cancelled answers, still to come, must not end it again.
    auto providers = std::exchange(*searchProviders_, {});
    for (auto& provider : providers) provider->cancelSearch();
    if (auto d = delegate()) d->searchControllerDidEndSearchWithStringWasCancelled(*this, currentString_.value_or(""), true);
}

void VNKSearchController::internalReset() {
    // Copied before cancelSearch empties the list: the cancelled providers still need their reset,
    // which makes late answers stale.
    auto providers = searchProviders_.value_or(std::vector<VNKSearchProviderPtr>{});
    // Must run while currentString_ is still set, as the delegate is told which string was
    // cancelled.
    cancelSearch();
    // The additional provider outlives searches: ended or not, it holds results of the string
    // that goes now.
    if (additionalSearchProvider_ && std::find(providers.begin(), providers.end(), additionalSearchProvider_) == providers.end())
        providers.push_back(additionalSearchProvider_);
    for (auto& provider : providers) provider->reset();
    currentString_.reset();
    globalSections_.reset();
    searchProviders_.reset();
}

void VNKSearchController::reset() {
    internalReset();
    if (auto d = delegate()) d->searchControllerDidReset(*this);
}

void VNKSearchController::setAdditionalSearchProvider(VNKSearchProviderPtr provider) {
    if (provider == additionalSearchProvider_) return;
    bool droppedLast = false;
    if (additionalSearchProvider_) {
        // Cuts the old provider off first, so nothing it still sends reaches the controller.
        additionalSearchProvider_->setDelegate({});
        // If the old provider was running alone, erase returns 1 and leaves the list empty, giving
        // true. If the list was empty already, erase returns 0, and the end of that search has
        // been reported before.
        if (searchProviders_) droppedLast = std::erase(*searchProviders_, additionalSearchProvider_) > 0 && searchProviders_->empty();
    }
    additionalSearchProvider_ = std::move(provider);
    if (additionalSearchProvider_) additionalSearchProvider_->setDelegate(weakDelegateSelf());
    // An ended search keeps its string and an empty list, so a provider set afterwards still
    // searches for that string. After a reset both are gone and nothing starts.
    if (!currentString_ || currentString_->empty() || !searchProviders_) return;
    if (additionalSearchProvider_) {
        // Listed before it starts, or an end that comes at once would be ignored by isListed.
        searchProviders_->insert(searchProviders_->begin(), additionalSearchProvider_);
        additionalSearchProvider_->beginSearchWithString(*currentString_);
    } else if (auto d = delegate()) {
        d->searchControllerDidUpdateResults(*this);
        // It was the last one searching: its end, which would have ended the search, will not come.
        if (droppedLast) d->searchControllerDidEndSearchWithStringWasCancelled(*this, *currentString_, false);
    }
}

void VNKSearchController::setAdditionalSearchProviderFromContentSource(const std::shared_ptr<VNKContentSource>& source) {
    // A source that can't search leaves the present additional provider in place.
    if (!source || !source->supportsFeature(VNKContentSourceFeatureSearch)) return;
    additionalSearchProviderIdentifier_ = source->identifier();
    setAdditionalSearchProvider(vn::make<VNKHubSearchProvider>(source));
}

// The provider's own cancelled flag is not passed on. Cancelling through the controller empties
// the list first, so an end that gets past the check is reported as a normal one.
void VNKSearchController::searchProviderDidEndSearchWithStringWasCancelled(VNKSearchProvider& provider, const std::string&, bool) {
    if (!isListed(provider)) return;
    std::erase_if(*searchProviders_, [&](const auto& listed) { return listed.get() == &provider; });
    if (!searchProviders_->empty()) return;
    if (auto d = delegate()) d->searchControllerDidEndSearchWithStringWasCancelled(*this, currentString_.value_or(""), false);
}

// The first provider to bring an identifier sets the title and the place in the list. A separate
// section is made so that other servers' results aren't added to that provider's own section.
VNKSearchSectionPtr VNKSearchController::globalSectionForSectionFromProvider(const VNKSearchSection& section, VNKSearchProvider&) {
    if (!globalSections_) globalSections_.emplace();
    for (auto& global : *globalSections_)
        if (global->identifier() == section.identifier()) return global;
    auto global = vn::make<VNKSearchSection>(section.title(), section.identifier());
    globalSections_->push_back(global);
    return global;
}

void VNKSearchController::searchProviderDidUpdateResults(VNKSearchProvider& provider) {
    if (!isListed(provider)) return;
    auto sections = provider.sections();
    // These sections are passed on as they are and stay out of globalSections_, since sections()
    // reads them from the provider itself.
    if (&provider == additionalSearchProvider_.get()) {
        for (auto& section : sections) {
            section->setSourceTitle(provider.title());
            if (auto d = delegate()) d->searchControllerDidUpdateSection(*this, section);
        }
    } else {
        for (auto& section : sections) {
            auto global = globalSectionForSectionFromProvider(*section, provider);
            global->setSourceTitle(provider.title());
            // An update brings the provider's sections whole, including results merged earlier.
            // addResult drops a result already listed and merges one that matches, so repeats
            // don't pile up.
            global->addResultsFromSection(*section);
            if (auto d = delegate()) d->searchControllerDidUpdateSection(*this, global);
        }
    }
    if (auto d = delegate()) d->searchControllerDidUpdateResults(*this);
}

// Gives no value when there are neither additional sections nor a global list, as after a reset;
// an empty list belongs to a search that has found nothing yet.
std::optional<std::vector<VNKSearchSectionPtr>> VNKSearchController::sections() const {
    std::optional<std::vector<VNKSearchSectionPtr>> list;
    auto additional = additionalSearchProvider_ ? additionalSearchProvider_->sections() : std::vector<VNKSearchSectionPtr>();
    if (!additional.empty()) {
        list = additional;
        if (globalSections_) list->insert(list->end(), globalSections_->begin(), globalSections_->end());
    } else {
        list = globalSections_;
    }
    if (list && !list->empty()) {
        const auto& first = list->front()->sourceTitle();
        const bool same = first && std::all_of(list->begin(), list->end(), [&](const auto& s) { return s->sourceTitle() == first; });
        // Although the method is const, this writes to the shared section objects. Titles
        // "Library" and "Library" turn the subtitle off, "Library" and "News" turn it on for both,
        // and a first section without a title turns it on throughout.
        for (auto& section : *list) section->setShouldDisplaySourceTitleAsSubtitle(!same);
    }
    return list;
}
