#pragma once
// Least form of the context-menu presenter: it keeps what its definition gave it and the search
// models it was asked to show the search filters for, until the item actions and context menus
// land here and replace it in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"

#include <memory>
#include <utility>
#include <vector>

class VNContextMenuPresenter : public platform::runtime::Object, public platform::di::RecordedArguments {
    VN_CLASS(VNContextMenuPresenter, Object)
    explicit VNContextMenuPresenter(std::vector<platform::di::Instance> arguments)
        : platform::di::RecordedArguments(std::move(arguments)) {}

    // The menu of search filters ("This Server", "All Servers", "Include Channels") for that search.
    void presentContextMenuForSearchFiltersWithViewModel(const platform::runtime::ObjectPtr& searchViewModel) {
        searchFilterRequests_.push_back(searchViewModel);
    }
    const std::vector<platform::runtime::ObjectPtr>& searchFilterRequests() const { return searchFilterRequests_; }

private:
    std::vector<platform::runtime::ObjectPtr> searchFilterRequests_;
};
