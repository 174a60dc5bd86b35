#pragma once
// Small functions over model objects that many kit and app components share: the texts of
// metadata types and stream decisions, the trailer-extra test, an item's source and show titles,
// and a filter made from "name=value" text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKMetadata;
class VNKFilter;

// The registered metadata-type transformer's text for the type; nothing for a type without one.
std::optional<std::string> VNKStringFromMetadataType(int64_t type);
// The registered stream-decision transformer's text for the decision.
std::optional<std::string> VNKStringFromStreamDecision(uint64_t decision);
// Playback and stream decisions share their numbers.
inline uint64_t VNKStreamDecisionFromPlaybackDecision(uint64_t decision) { return decision; }

// An extra whose extra type is 1 (trailer).
bool VNKIsTrailerExtra(const std::shared_ptr<VNKMetadata>& item);
// The item's source title, else its channel's tag, its studio, or its container's grandparent studio.
std::optional<std::string> VNKSourceTitleForMetadata(const std::shared_ptr<VNKMetadata>& item);
// The display title of the grandparent title, or of the title when there is none.
std::string VNKShowTitleForMetadata(const std::shared_ptr<VNKMetadata>& item);

// "category=key" becomes a filter with that title; any other number of "=" asserts and gives null.
// Empty parts are kept ("=x" has an empty category name).
std::shared_ptr<VNKFilter> VNKFilterFromFilterStringAndTitle(const std::string& text, const std::optional<std::string>& title);
