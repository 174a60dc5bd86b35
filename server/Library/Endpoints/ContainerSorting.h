#pragma once
// Orders the items of an answer by one item field, or at random, and cuts them to a length.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/MetadataItem.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

// The field number that asks for a random order instead of a comparison.
constexpr MetadataField kRandomSortField = 1053;

// Every child must be a MetadataItem. Items that compare equal keep the order they came in; a
// limit of 0 keeps every child. In random order the limit keeps a random sample.
void sortContainer(MediaContainer& container, MetadataField field, bool ascending, std::size_t limit);
void sortItems(std::vector<std::shared_ptr<MetadataItem>>& items, MetadataField field, bool ascending, std::size_t limit);

// A client's "sort" text re-sorts the whole container when it names one ordering; several
// orderings are logged and leave the order. A field that is unknown or cannot be sorted by
// throws std::invalid_argument, so the client is answered 400 rather than 500.
void applySortParameter(MediaContainer& container, const std::string& sortText);

}  // namespace vorn::server
