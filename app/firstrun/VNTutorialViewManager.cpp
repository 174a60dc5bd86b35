/*
 * Erases a kept request with the same identifier before appending: A, B, then A leaves B, A.
 */
#include "app/firstrun/VNTutorialViewManager.h"

#include <vector>

void VNTutorialViewManager::showTutorialWithId(VNTutorialRequest request) {
    ++timesAsked_;
    std::erase_if(requests_, [&request](const VNTutorialRequest& kept) { return kept.identifier == request.identifier; });
    requests_.push_back(std::move(request));
}
