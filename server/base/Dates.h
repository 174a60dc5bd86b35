#pragma once
// The date texts of library rows and the all-zero time that stands for "no date".
#include <ctime>
#include <string>

namespace vorn::server {

// "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d"; the all-zero time gives the 1900-01-01 texts.
std::string formatDateTime(const std::tm& time, bool withTime);
// Prefix match of "%Y-%m-%d %H:%M:%S" (only withTime) then "%Y-%m-%d"; all-zero when neither.
std::tm parseDateTime(const std::string& text, bool withTime);

std::tm zeroTime();
std::tm currentLocalTime();
// The local calendar time as seconds since the epoch (daylight saving time looked up).
long long localSecondsSinceEpoch(std::tm local);

}  // namespace vorn::server
