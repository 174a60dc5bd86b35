#pragma once
// A controller's current sort is a live object the user flips in place; owners see the flip as a
// change of their own "currentSort" and then as a new configuration, exactly as if a new sort had
// been chosen.

#include "kit/model/VNKSortsAndFilters.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <memory>

template <class Owner>
platform::runtime::ObservationToken VNKObserveSortDirection(const std::shared_ptr<VNKSort>& sort, std::weak_ptr<Owner> owner) {
    if (!sort) return {};
    return sort->addObserverForKeyPath("direction", platform::runtime::KeyValueObservingOptionPrior,
                                       [owner = std::move(owner)](const platform::runtime::ObjectPtr&, const std::string&,
                                                                  const platform::foundation::Dictionary& change) {
                                           auto self = owner.lock();
                                           if (!self) return;
                                           if (change.objectForKey(platform::runtime::KeyValueChangeNotificationIsPriorKey).boolValue()) {
                                               self->willChangeValueForKey("currentSort");
                                               return;
                                           }
                                           self->didChangeValueForKey("currentSort");
                                           self->didChangeConfiguration();
                                       });
}
