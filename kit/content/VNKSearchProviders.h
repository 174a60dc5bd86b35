/*
 * Models a search as nested layers: items sit in results, results in sections and sections in a
 * provider. VNKContentSourceSearchProvider holds the state of one search, namely its string,
 * network tasks, sections and cancelled flag, and its subclasses vary the path, the result limit
 * or processContainer(). Callers work through the VNKSearchProvider interface and follow progress
 * through a weakly held delegate. The getters for sections, results and metadata copy the list but
 * share the objects in it, so a caller can walk its copy while the provider adds entries, yet
 * still sees changes made to the objects themselves.
 */
#pragma once
// Searching one content source: a provider sends a search string to its source and turns the
// answers into titled sections of results. A result is one entity that may have been found
// several times (the same film on two servers); the matching rules decide when two items are
// the same entity. The search controller runs one provider per server and merges their
// sections by identifier.

#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContainer;
class VNKMetadata;
class VNKNetworkTask;

// Matching rules of two items standing for one entity.
bool vnk_titleMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_parentTitleMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_grandparentTitleMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_yearMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_indexMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_parentIndexMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_originallyAvailableAtMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);
bool vnk_reasonMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other);

class VNKSearchResult : public platform::runtime::Object {
    VN_CLASS(VNKSearchResult, Object)

    std::vector<std::shared_ptr<VNKMetadata>> metadata() const { return metadata_; }
    // Returned by reference, unlike the copy from metadata(): it changes with the result, so copy
    // it before adding items while iterating.
    const std::vector<std::shared_ptr<VNKContainer>>& containers() const { return containers_; }
    // The first item's type; 0 while empty.
    int64_t type() const;

    bool shouldContainMetadata(const std::shared_ptr<VNKMetadata>& item) const;
    void addMetadata(const std::shared_ptr<VNKMetadata>& item);
    void addMetadataFromResult(const VNKSearchResult& result);

private:
    // Order matters: the item at the front decides type() for the whole result.
    std::vector<std::shared_ptr<VNKMetadata>> metadata_;
    std::vector<std::shared_ptr<VNKContainer>> containers_;
};

class VNKSearchSection : public platform::runtime::Object {
    VN_CLASS(VNKSearchSection, Object)

    VNKSearchSection(std::optional<std::string> title, std::optional<std::string> identifier)
        : title_(std::move(title)), identifier_(std::move(identifier)) {}

    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& identifier() const { return identifier_; }
    std::vector<std::shared_ptr<VNKSearchResult>> results() const { return results_; }
    const std::optional<std::string>& sourceTitle() const { return sourceTitle_; }
    void setSourceTitle(std::optional<std::string> title) { sourceTitle_ = std::move(title); }
    bool shouldDisplaySourceTitleAsSubtitle() const { return shouldDisplaySourceTitleAsSubtitle_; }
    void setShouldDisplaySourceTitleAsSubtitle(bool value) { shouldDisplaySourceTitleAsSubtitle_ = value; }
    // Needs both the flag and a source title. With the source title "Attic" the subtitle stays
    // empty while the flag is false, its default, and becomes "Attic" once the flag is set; the
    // flag without a source title still gives nothing.
    std::optional<std::string> subtitle() const { return shouldDisplaySourceTitleAsSubtitle_ ? sourceTitle_ : std::nullopt; }

    bool shouldContainResult(const std::shared_ptr<VNKSearchResult>& result) const;
    void addResult(const std::shared_ptr<VNKSearchResult>& result);
    void addResultsFromSection(const VNKSearchSection& section);
    std::string description() const override;

private:
    std::optional<std::string> title_, identifier_;
    std::vector<std::shared_ptr<VNKSearchResult>> results_;
    std::optional<std::string> sourceTitle_;
    bool shouldDisplaySourceTitleAsSubtitle_ = false;
};
using VNKSearchSectionPtr = std::shared_ptr<VNKSearchSection>;

class VNKSearchProvider;

// Every callback has an empty body, so an implementer overrides just the ones it needs. The
// provider is passed to each, which lets one delegate serve several providers and tell them apart.
class VNKSearchProviderDelegate {
public:
    virtual ~VNKSearchProviderDelegate() = default;
    virtual void searchProviderDidAddSection(VNKSearchProvider&, const VNKSearchSectionPtr&) {}
    virtual void searchProviderDidUpdateSection(VNKSearchProvider&, const VNKSearchSectionPtr&) {}
    virtual void searchProviderWillBeginSearchWithString(VNKSearchProvider&, const std::string&) {}
    virtual void searchProviderDidEndSearchWithStringWasCancelled(VNKSearchProvider&, const std::string&, bool) {}
    virtual void searchProviderDidReset(VNKSearchProvider&) {}
    virtual void searchProviderDidUpdateResults(VNKSearchProvider&) {}
};

// What the search controller needs of any provider.
class VNKSearchProvider {
public:
    virtual ~VNKSearchProvider() = default;
    virtual void beginSearchWithString(const std::string& string) = 0;
    virtual void cancelSearch() = 0;
    virtual void reset() = 0;
    virtual std::shared_ptr<VNKSearchProviderDelegate> delegate() const = 0;
    // Held weakly by the implementation below: the caller must keep the delegate alive itself, and
    // a delegate that goes away needs no unregistering.
    virtual void setDelegate(std::weak_ptr<VNKSearchProviderDelegate> delegate) = 0;
    virtual const std::optional<std::string>& currentString() const = 0;
    virtual std::vector<VNKSearchSectionPtr> sections() const = 0;
    virtual std::optional<std::string> title() const = 0;
};
using VNKSearchProviderPtr = std::shared_ptr<VNKSearchProvider>;

class VNKContentSourceSearchProvider : public platform::runtime::Object, public VNKSearchProvider {
    VN_CLASS(VNKContentSourceSearchProvider, Object)

    explicit VNKContentSourceSearchProvider(std::shared_ptr<VNKContentSource> contentSource) : contentSource_(std::move(contentSource)) {}

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    // Swaps the pointer and nothing more. The string, the running tasks and the sections found so
    // far stay as they are, so a caller that wants them gone has to see to that separately.
    void setContentSource(std::shared_ptr<VNKContentSource> source) { contentSource_ = std::move(source); }

    void beginSearchWithString(const std::string& string) override;
    void cancelSearch() override;
    void reset() override;
    // Gives null when no delegate was set or the last one has been destroyed. Keep the returned
    // pointer for the test and the call together; two separate calls to delegate() may give
    // different answers.
    std::shared_ptr<VNKSearchProviderDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKSearchProviderDelegate> delegate) override { delegate_ = std::move(delegate); }
    const std::optional<std::string>& currentString() const override { return currentString_; }
    std::vector<VNKSearchSectionPtr> sections() const override { return sections_; }
    std::optional<std::string> title() const override;
    bool isCancelled() const { return cancelled_; }
    const std::vector<std::shared_ptr<VNKNetworkTask>>& networkTasks() const { return networkTasks_; }

    // The default limit of ten holds for every provider here except the channel one, which
    // overrides it.
    virtual uint64_t maxNumberOfResults() const { return 10; }
    virtual std::optional<std::string> searchPath() const;
    // Takes the optional exactly as searchPath() returns it, so a provider without a path can hand
    // on its nullopt.
    void performSearchOnPath(const std::optional<std::string>& path);
    virtual void processContainer(const std::shared_ptr<VNKContainer>& container);
    void processSections(const std::vector<VNKSearchSectionPtr>& sections);
    VNKSearchSectionPtr sectionWithIdentifier(const std::string& identifier) const;
    static std::optional<std::string> sectionIdentifierForMetadataType(int64_t type);
    VNKSearchSectionPtr fauxSectionForMetadataType(int64_t type) const;
    const std::vector<VNKSearchSectionPtr>& fauxSections() const;

protected:
    bool isSearching() const;
    void processMetadataInContainer(const VNKContainer& container);
    std::string sourceName() const;

private:
    void prepareForSearch();
    void endNetworkTask(const std::shared_ptr<VNKNetworkTask>& task);
    void endSearchIfNothingIsRunning();

    std::shared_ptr<VNKContentSource> contentSource_;
    // Weak because a delegate that owns its providers would otherwise form a cycle with them, and
    // neither side would be freed.
    std::weak_ptr<VNKSearchProviderDelegate> delegate_;
    // Nullopt and an empty string are different states; test for a value before reading the text.
    std::optional<std::string> currentString_;
    std::vector<std::shared_ptr<VNKNetworkTask>> networkTasks_;
    std::vector<VNKSearchSectionPtr> sections_;
    bool cancelled_ = false;
    // Mutable so that const methods such as fauxSections() can change it. Constness of the
    // provider therefore does not mean that this list stays the same.
    mutable std::vector<VNKSearchSectionPtr> fauxSections_;
};

// Differs from the base only in how it reads an answer; the path and the limit of ten are
// inherited.
class VNKHubSearchProvider : public VNKContentSourceSearchProvider {
    VN_CLASS(VNKHubSearchProvider, VNKContentSourceSearchProvider)
    using VNKContentSourceSearchProvider::VNKContentSourceSearchProvider;
    void processContainer(const std::shared_ptr<VNKContainer>& container) override;
};

// Has its own path and its own reading of the answer, but keeps the inherited limit of ten.
class VNKLegacySearchProvider : public VNKContentSourceSearchProvider {
    VN_CLASS(VNKLegacySearchProvider, VNKContentSourceSearchProvider)
    using VNKContentSourceSearchProvider::VNKContentSourceSearchProvider;
    std::optional<std::string> searchPath() const override { return "/search"; }
    void processContainer(const std::shared_ptr<VNKContainer>& container) override;
};

class VNKChannelSearchProvider : public VNKContentSourceSearchProvider {
    VN_CLASS(VNKChannelSearchProvider, VNKContentSourceSearchProvider)
    using VNKContentSourceSearchProvider::VNKContentSourceSearchProvider;
    std::optional<std::string> searchPath() const override { return "/system/search"; }
    // The largest value of the type, in effect no limit. Compare counts with it and do not add to
    // it: UINT64_MAX + 1 wraps round to 0.
    uint64_t maxNumberOfResults() const override { return UINT64_MAX; }
    void processContainer(const std::shared_ptr<VNKContainer>& container) override;
};
