/*
 * Decides whether the user may be prompted again, with gaps that grow from 7 to 180 days. The
 * calculator loads one record on first use, under a key made of context and sequence, and lets it
 * decide. The record sorts the days since the last prompt into tiers and compares them with the
 * tier already reached. Callers ask shouldAnnoyUser(), show the prompt and then report it, which
 * moves the record on and writes it back to the store.
 */
#include "app/services/VNAnnoyanceCalculator.h"

#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;

VNAnnoyanceCalculatorTieredSequenceItem::VNAnnoyanceCalculatorTieredSequenceItem(const Value& coded) {
    const Dictionary* d = coded.dictionary();
    if (!d) return;
    Value last = d->objectForKey("lastDate");
    if (const Date* date = last.date()) lastDate_ = *date;
    lastTier_ = d->objectForKey("lastTier").uintValue();
    annoysCount_ = d->objectForKey("annoysCount").intValue();
}

Value VNAnnoyanceCalculatorTieredSequenceItem::encode() const {
    Dictionary d;
    // Left out until a first prompt has been reported; its absence after a reload is what lets
    // that first prompt through.
    if (lastDate_) d.setObjectForKey(*lastDate_, "lastDate");
    d.setObjectForKey(lastTier_, "lastTier");
    d.setObjectForKey(annoysCount_, "annoysCount");
    return d;
}

// Gives the lower bound of the span that the days fall in: 29.9 gives 7, 30 gives 30, and 180 or
// more gives 180.
uint64_t VNAnnoyanceCalculatorTieredSequenceItem::tierForDays(double days) {
    if (days < 7) return 0;
    if (days < 30) return 7;
    if (days < 60) return 30;
    if (days < 90) return 60;
    if (days < 180) return 90;
    return 180;
}

// Climbs 7, 30, 60, 90, 180 and stays at 180; a tier not listed, 0 included, leads to 7.
uint64_t VNAnnoyanceCalculatorTieredSequenceItem::nextTier(uint64_t tier) {
    switch (tier) {
        case 7: return 30;
        case 30: return 60;
        case 60: return 90;
        case 90:
        case 180: return 180;
        default: return 7;
    }
}

double VNAnnoyanceCalculatorTieredSequenceItem::numberOfDaysToDate(Date date) const {
    return lastDate_ ? daysFromTimeInterval(date.timeIntervalSinceDate(*lastDate_)) : 0;
}

bool VNAnnoyanceCalculatorTieredSequenceItem::shouldAnnoyUser() const {
    if (!lastDate_) return true;
    Date now = Date::now();
    // A clock set back behind the last prompt must not reopen the gate early.
    if (!(now > *lastDate_)) {
        VN_LOG_VERBOSE("Tried to validate with date earlier than the previous date");
        return false;
    }
    double days = numberOfDaysToDate(now);
    uint64_t tier = tierForDays(days);
    // After the first prompt the last tier is 0, so day 6 is refused and day 7 passes. The last
    // tier then becomes 7, and the next prompt waits until 30 days after the second.
    if (tier > lastTier_) return true;
    // Reached with tier 180 only once the last tier is 180 as well, where no higher tier exists.
    // Prompts then repeat after more than 180 days; exactly 180 is still refused.
    if (tier == 180) return days > 180;
    return false;
}

void VNAnnoyanceCalculatorTieredSequenceItem::annoyedUserOnDate(Date date) {
    // Tests the gate against the present time, not the given date; while it is closed, the date,
    // tier and count all stay as they were.
    if (!shouldAnnoyUser()) return;
    // Must precede the new date, since a missing date marks the first prompt. The tier moves one
    // step however long the gap was: after 100 days at tier 0 it becomes 7, not 90.
    lastTier_ = lastDate_ ? nextTier(lastTier_) : 0;
    lastDate_ = date;
    ++annoysCount_;
}

VNAnnoyanceCalculator::VNAnnoyanceCalculator(const std::shared_ptr<VNKStorageController>& storageController,
                                             std::optional<std::string> context, uint64_t sequence)
    : VNAnnoyanceCalculator(std::shared_ptr<VNKKeyValueStore>(), std::move(context), sequence) {
    // Puts off opening the store until the record is loaded or saved. With no controller the
    // function stays empty, and the record lives in memory only.
    if (storageController) openStore_ = [storageController] { return storageController->keyValueStoreWithName(storeName); };
}

VNAnnoyanceCalculator::VNAnnoyanceCalculator(std::shared_ptr<VNKKeyValueStore> store, std::optional<std::string> context, uint64_t sequence)
    : context_(context.value_or("")), sequence_(sequence) {
    if (store) openStore_ = [store] { return store; };
    VNK_PARAMETER_ASSERT_TEXT(context.has_value(), "context");
    VNK_PARAMETER_ASSERT_TEXT(sequence != 0, "sequence");
}

std::unique_ptr<VNAnnoyanceCalculatorItem> VNAnnoyanceCalculator::itemForSequence(uint64_t sequence, const Value* coded) {
    if (sequence == 0) {
        VNK_ASSERT(false, "Invalid sequence!");
        return nullptr;
    }
    // Only the tiered sequence has a record; for others the calculator answers false and a count
    // of 0.
    if (sequence != VNAnnoyanceCalculatorSequenceTiered) return nullptr;
    return coded ? std::make_unique<VNAnnoyanceCalculatorTieredSequenceItem>(*coded)
                 : std::make_unique<VNAnnoyanceCalculatorTieredSequenceItem>();
}

// Context "cast" with sequence 1 gives "cast.1", so each pair has a record of its own.
std::string VNAnnoyanceCalculator::storeKey() const { return context_ + "." + std::to_string(sequence_); }

VNAnnoyanceCalculatorItem* VNAnnoyanceCalculator::item() {
    if (!loaded_) {
        // Set before the result is known, so a sequence that yields no record is not looked up
        // again at every call.
        loaded_ = true;
        Value stored;
        if (auto store = openStore_ ? openStore_() : nullptr) stored = store->objectForKey(storeKey());
        item_ = itemForSequence(sequence_, stored.isDictionary() ? &stored : nullptr);
        // A new record is stored at once, before any prompt, also replacing a stored value that is
        // not a dictionary.
        if (item_ && !stored.isDictionary()) updateStore();
    }
    return item_.get();
}

void VNAnnoyanceCalculator::updateStore() {
    auto store = openStore_ && item_ ? openStore_() : nullptr;
    if (!store) return;
    store->setObjectForKey(item_->encode(), storeKey());
    store->synchronize();
}

bool VNAnnoyanceCalculator::shouldAnnoyUser() {
    auto record = item();
    return record && record->shouldAnnoyUser();
}

void VNAnnoyanceCalculator::annoyedUserNow() { annoyedUserOnDate(Date::now()); }

void VNAnnoyanceCalculator::annoyedUserOnDate(Date date) {
    auto record = item();
    if (!record) return;
    record->annoyedUserOnDate(date);
    updateStore();
}

int64_t VNAnnoyanceCalculator::annoysCount() {
    auto record = item();
    return record ? record->annoysCount() : 0;
}
