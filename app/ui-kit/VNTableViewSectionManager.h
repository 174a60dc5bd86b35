#pragma once
// Maps a table screen's section and row enumerations to the indexes the table needs, and back.
// Sections keep their index when hidden (they just have no rows); rows are compacted, only shown
// rows get indexes. Nothing is cached: every query asks the delegate again.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class VNTableViewSectionManager;

class VNTableViewSectionManagerDelegate {
public:
    virtual ~VNTableViewSectionManagerDelegate() = default;
    virtual uint64_t tableViewSectionManagerMaxNumberOfRowsInSection(VNTableViewSectionManager&, uint64_t section) = 0;
    // None: one section, every section and row shown.
    virtual std::optional<uint64_t> tableViewSectionManagerMaxNumberOfSections(VNTableViewSectionManager&) { return std::nullopt; }
    virtual std::optional<bool> tableViewSectionManagerShouldShowSection(VNTableViewSectionManager&, uint64_t) { return std::nullopt; }
    virtual std::optional<bool> tableViewSectionManagerShouldShowRowInSection(VNTableViewSectionManager&, uint64_t /*row*/,
                                                                              uint64_t /*section*/) {
        return std::nullopt;
    }
};

class VNTableViewSectionManager : public platform::runtime::Object {
    VN_CLASS(VNTableViewSectionManager, Object)

    std::shared_ptr<VNTableViewSectionManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNTableViewSectionManagerDelegate>& delegate) { delegate_ = delegate; }

    uint64_t maxNumberOfSections();
    // Hidden sections count.
    uint64_t numberOfSections() { return maxNumberOfSections(); }
    std::vector<uint64_t> sections();
    bool shouldShowSection(uint64_t section);
    bool isSectionHidden(uint64_t section) { return !shouldShowSection(section); }
    bool shouldShowRowInSection(uint64_t row, uint64_t section);
    // None for a hidden section; else the shown row values, ascending.
    std::optional<std::vector<uint64_t>> rowsInSection(uint64_t section);
    uint64_t numberOfRowsInSection(uint64_t section);
    uint64_t enumForSection(uint64_t section) const { return section; }
    uint64_t sectionForEnum(uint64_t value) const { return value; }
    // The value at a row index. A hidden section or an index past the rows is a caller's error:
    // logged, and 0.
    uint64_t enumForRowInSection(uint64_t row, uint64_t section);
    // How many shown rows have a lower value: the value's index, or the one it would take.
    uint64_t rowForEnumInSection(uint64_t value, uint64_t section);

private:
    std::weak_ptr<VNTableViewSectionManagerDelegate> delegate_;
};
