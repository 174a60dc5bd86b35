#include "server/Library/Endpoints/LibraryContainerFetcher.h"

#include "server/Library/LibraryPathEvaluator.h"
#include "server/remote/RemoteDocument.h"

namespace vorn::server {

namespace {

constexpr int kFetchTimeoutSeconds = 60;

std::optional<std::vector<RemoteContainerElement>> fetchOwnListing(const std::string& path, int accountID) {
    auto document =
        RemoteDocument::create(VornServerInfo{kLocalServerIdentifier, "", ""}, nullptr, kFetchTimeoutSeconds, RemoteDocument::kNoCache);
    // The listing is asked for as the evaluating account, so that its restrictions shape it.
    std::vector<std::pair<std::string, std::string>> headers;
    if (accountID > 0) headers.emplace_back("X-Vorn-Account-ID", std::to_string(accountID));
    VornContainerPtr container = document->downloadContainer(path, PageRequest{}, "", &headers);
    if (!container) return std::nullopt;
    std::vector<RemoteContainerElement> elements;
    for (const VornItemPtr& item : container->items)
        elements.push_back(RemoteContainerElement{item->getRatingKey(), metadataTypeForItemType(item->type()), item->isMediaItem()});
    return elements;
}

}  // namespace

void installLibraryContainerFetcher() { LibraryPathEvaluator::setContainerFetcher(fetchOwnListing); }

}  // namespace vorn::server
