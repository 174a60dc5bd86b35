/*
 * Reports content changes to the delegate while it is alive.
 */
#include "app/ui-kit/VNViewModel.h"

void VNViewModel::notifyDelegateOfUpdate() {
    if (auto delegate = this->delegate()) delegate->viewModelDidUpdate(*this);
}
