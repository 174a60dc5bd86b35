#pragma once
// Keeps optional prompts from nagging: per named context, whether a prompt may be shown now, with
// a waiting time that grows in tiers of days (0, 7, 30, 60, 90, 180, then every 180+) after each
// prompt shown. The record lives in a shared key-value store so it survives restarts.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKKeyValueStore;
class VNKStorageController;

// A back-off record, stored as a dictionary under its context's key.
class VNAnnoyanceCalculatorItem {
public:
    virtual ~VNAnnoyanceCalculatorItem() = default;
    virtual bool shouldAnnoyUser() const = 0;
    virtual void annoyedUserOnDate(platform::foundation::Date date) = 0;
    virtual int64_t annoysCount() const = 0;
    virtual void setAnnoysCount(int64_t count) = 0;
    virtual platform::foundation::Value encode() const = 0;
};

class VNAnnoyanceCalculatorTieredSequenceItem : public VNAnnoyanceCalculatorItem {
public:
    VNAnnoyanceCalculatorTieredSequenceItem() = default;
    explicit VNAnnoyanceCalculatorTieredSequenceItem(const platform::foundation::Value& coded);

    bool shouldAnnoyUser() const override;
    void annoyedUserOnDate(platform::foundation::Date date) override;
    int64_t annoysCount() const override { return annoysCount_; }
    void setAnnoysCount(int64_t count) override { annoysCount_ = count; }
    platform::foundation::Value encode() const override;

    const std::optional<platform::foundation::Date>& lastDate() const { return lastDate_; }
    uint64_t lastTier() const { return lastTier_; }

    static double daysFromTimeInterval(double seconds) { return seconds / 60 / 60 / 24; }
    static uint64_t tierForDays(double days);
    static uint64_t nextTier(uint64_t tier);

private:
    double numberOfDaysToDate(platform::foundation::Date date) const;

    std::optional<platform::foundation::Date> lastDate_;
    uint64_t lastTier_ = 0;
    int64_t annoysCount_ = 0;
};

class VNAnnoyanceCalculator : public platform::runtime::Object {
    VN_CLASS(VNAnnoyanceCalculator, Object)

    static constexpr uint64_t VNAnnoyanceCalculatorSequenceTiered = 1;
    static constexpr const char* storeName = "VNAnnoyanceCalculatorStore";

    VNAnnoyanceCalculator(const std::shared_ptr<VNKStorageController>& storageController, std::optional<std::string> context,
                          uint64_t sequence);
    VNAnnoyanceCalculator(std::shared_ptr<VNKKeyValueStore> store, std::optional<std::string> context, uint64_t sequence);

    // Null for sequence 0 (an invalid sequence, logged) or any unknown value.
    static std::unique_ptr<VNAnnoyanceCalculatorItem> itemForSequence(uint64_t sequence, const platform::foundation::Value* coded);

    const std::string& context() const { return context_; }
    uint64_t sequence() const { return sequence_; }
    std::string storeKey() const;

    bool shouldAnnoyUser();
    void annoyedUserNow();
    void annoyedUserOnDate(platform::foundation::Date date);
    int64_t annoysCount();

private:
    VNAnnoyanceCalculatorItem* item();
    void updateStore();

    // Every calculator of a scope writes the same store, and a store writes all its values at
    // once, also when it goes away: one held open while another calculator records a prompt
    // would put back the older records. The store is opened afresh for each read and write.
    std::function<std::shared_ptr<VNKKeyValueStore>()> openStore_;
    std::string context_;
    uint64_t sequence_;
    std::unique_ptr<VNAnnoyanceCalculatorItem> item_;
    bool loaded_ = false;
};
