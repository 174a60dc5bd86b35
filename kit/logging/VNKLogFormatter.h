#pragma once
// The text of a kit log line: app, user, time, memory, thread, level, source and the message with
// its secrets scrubbed.
//
//   Vorn 5.0 - iOS 9.3 [alice] 2024/01/02 03:04:05.678 (12 MB) (7f3a) I File.cpp:42 | text

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/servers/VNKAccountManager.h"
#include "platform/base/Value.h"
#include "platform/log/LogSinks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VNKLogFormatter : public platform::runtime::Object, public platform::log::LogFormatter {
    VN_CLASS(VNKLogFormatter, Object)

    VNKLogFormatter(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKAccountManager> accountManager);
    // The formatter of the file and console sinks: every part on.
    static std::shared_ptr<VNKLogFormatter> fullFormatter(std::shared_ptr<VNKAppInfo> appInfo,
                                                          std::shared_ptr<VNKAccountManager> accountManager);
    // The formatter of the system log, which adds its own app and line end: no app, no user, no newline.
    static std::shared_ptr<VNKLogFormatter> basicFormatter(std::shared_ptr<VNKAppInfo> appInfo,
                                                           std::shared_ptr<VNKAccountManager> accountManager);

    std::string formatLogMessage(const platform::log::LogMessage& message) override;
    // "yyyy/MM/dd HH:mm:ss.SSS" in the current locale and time zone.
    static std::string stringFromDate(const platform::foundation::Date& date);
    // Replaces passwords, PINs and access tokens: a secret never reaches a log line whole.
    static std::string scrubMessage(const std::string& message);

    std::shared_ptr<VNKAppInfo> appInfo() const { return appInfo_; }
    void setAppInfo(std::shared_ptr<VNKAppInfo> appInfo) { appInfo_ = std::move(appInfo); }
    std::shared_ptr<VNKAccountManager> accountManager() const { return accountManager_; }
    void setAccountManager(std::shared_ptr<VNKAccountManager> manager) { accountManager_ = std::move(manager); }

    bool appendNewLineCharacter() const { return appendNewLineCharacter_; }
    void setAppendNewLineCharacter(bool on) { appendNewLineCharacter_ = on; }
    bool includeAppInfo() const { return includeAppInfo_; }
    void setIncludeAppInfo(bool on) { includeAppInfo_ = on; }
    bool includeFreeMemory() const { return includeFreeMemory_; }
    void setIncludeFreeMemory(bool on) { includeFreeMemory_ = on; }
    bool includeTimestamp() const { return includeTimestamp_; }
    void setIncludeTimestamp(bool on) { includeTimestamp_ = on; }
    bool includeUserInfo() const { return includeUserInfo_; }
    void setIncludeUserInfo(bool on) { includeUserInfo_ = on; }

    // Bytes of memory the process uses (resident set); 0 when unknown. Replaceable for tests.
    static uint64_t residentMemoryBytes();
    static void setResidentMemoryReader(std::function<uint64_t()> reader);

private:
    std::shared_ptr<VNKAppInfo> appInfo_;
    std::shared_ptr<VNKAccountManager> accountManager_;
    bool appendNewLineCharacter_ = true;
    bool includeAppInfo_ = true;
    bool includeFreeMemory_ = true;
    bool includeTimestamp_ = true;
    bool includeUserInfo_ = true;
};
