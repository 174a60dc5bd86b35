/*
 * Answers which sections and rows a table shows by asking a weakly held delegate. The row queries
 * build on rowsInSection, which checks the section first and then filters the values from zero up
 * to the delegate's maximum, so a row's index is its position in that list. Without a delegate
 * there is one section with no rows.
 */
#include "app/ui-kit/VNTableViewSectionManager.h"

#include "platform/runtime/Assert.h"

uint64_t VNTableViewSectionManager::maxNumberOfSections() {
    auto delegate = this->delegate();
    auto count = delegate ? delegate->tableViewSectionManagerMaxNumberOfSections(*this) : std::nullopt;
    return count.value_or(1);
}

std::vector<uint64_t> VNTableViewSectionManager::sections() {
    std::vector<uint64_t> shown;
    uint64_t count = maxNumberOfSections();
    for (uint64_t section = 0; section < count; ++section)
        if (shouldShowSection(section)) shown.push_back(section);
    return shown;
}

bool VNTableViewSectionManager::shouldShowSection(uint64_t section) {
    auto delegate = this->delegate();
    auto show = delegate ? delegate->tableViewSectionManagerShouldShowSection(*this, section) : std::nullopt;
    return show.value_or(true);
}

bool VNTableViewSectionManager::shouldShowRowInSection(uint64_t row, uint64_t section) {
    auto delegate = this->delegate();
    auto show = delegate ? delegate->tableViewSectionManagerShouldShowRowInSection(*this, row, section) : std::nullopt;
    return show.value_or(true);
}

// With a maximum of 4 and value 1 hidden the list is {0, 2, 3}, so index 1 stands for value 2. An
// empty list means a shown section without rows, unlike std::nullopt.
std::optional<std::vector<uint64_t>> VNTableViewSectionManager::rowsInSection(uint64_t section) {
    if (!shouldShowSection(section)) return std::nullopt;
    auto delegate = this->delegate();
    uint64_t maximum = delegate ? delegate->tableViewSectionManagerMaxNumberOfRowsInSection(*this, section) : 0;
    std::vector<uint64_t> rows;
    for (uint64_t value = 0; value < maximum; ++value)
        if (shouldShowRowInSection(value, section)) rows.push_back(value);
    return rows;
}

uint64_t VNTableViewSectionManager::numberOfRowsInSection(uint64_t section) {
    auto rows = rowsInSection(section);
    return rows ? rows->size() : 0;
}

uint64_t VNTableViewSectionManager::enumForRowInSection(uint64_t row, uint64_t section) {
    VNK_PARAMETER_ASSERT_TEXT(shouldShowSection(section), "[self shouldShowSection:section]");
    auto rows = rowsInSection(section);
    if (!rows) return 0;
    VNK_PARAMETER_ASSERT_TEXT(row < rows->size(), "row < rows.count");
    // The second bounds test keeps the vector from being read past its end.
    return row < rows->size() ? (*rows)[row] : 0;
}

// Relies on rowsInSection returning ascending values: for {0, 2, 3}, value 2 gives 1, hidden value
// 1 also gives 1, and value 9 gives 3.
uint64_t VNTableViewSectionManager::rowForEnumInSection(uint64_t value, uint64_t section) {
    VNK_PARAMETER_ASSERT_TEXT(shouldShowSection(section), "[self shouldShowSection:section]");
    auto rows = rowsInSection(section);
    if (!rows) return 0;
    // Bounded by the row count: one step per shown row at most.
    uint64_t index = rows->size();
    while (index > 0 && (*rows)[index - 1] >= value) --index;
    return index;
}
