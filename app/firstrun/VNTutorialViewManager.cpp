#include "app/firstrun/VNTutorialViewManager.h"

void VNTutorialViewManager::showTutorialWithId(VNTutorialRequest request) { requests_.push_back(std::move(request)); }
