#pragma once
// Shared set-up for the kit's text tests: a fixed locale and time zone, the fixture resources as
// main bundle, a manual clock, and the error lines logged meanwhile.

#include "kit/Foundation/DataAdditions.h"
#include "kit/Foundation/VNKDates.h"
#include "platform/base/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

class KitTextTest : public ::testing::Test {
protected:
    // 2024-03-15 20:00:00 at GMT+0100, a Friday.
    static constexpr double FridayEightPM = 1710529200;

    void SetUp() override {
        platform::foundation::Bundle::setMainBundlePath(std::string(VORN_TEST_FIXTURES) + "/resources");
        vnk_resetVornKitBundle();
        useLocale("en_US");
        platform::foundation::TimeZone::setDefaultTimeZone(platform::foundation::TimeZone::timeZoneForSecondsFromGMT(3600));
        platform::log::LogFacility::shared().addSink(log);
    }
    void TearDown() override {
        platform::log::LogFacility::shared().removeSink(log);
        platform::foundation::TimeZone::setDefaultTimeZone(std::nullopt);
        platform::foundation::Locale::setCurrent(std::nullopt);
        VNKResetSharedDateFormatters();
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
    }
    void useLocale(const std::string& identifier) {
        platform::foundation::Locale::setCurrent(platform::foundation::Locale(identifier));
        VNKResetSharedDateFormatters();
    }
    void setNow(double secondsSince1970) {
        clock->setNow(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(secondsSince1970))));
    }
    size_t errorLinesContaining(const std::string& text) {
        platform::log::LogFacility::shared().flush();
        return log->countContaining(text);
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<platform::log::MemorySink> log = std::make_shared<platform::log::MemorySink>();
};
