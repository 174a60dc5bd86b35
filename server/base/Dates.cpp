#include "server/base/Dates.h"

#include <cstring>

namespace vorn::server {

std::string formatDateTime(const std::tm& time, bool withTime) {
    const bool zero =
        time.tm_year == 0 && time.tm_mon == 0 && time.tm_mday == 0 && time.tm_hour == 0 && time.tm_min == 0 && time.tm_sec == 0;
    if (zero) return withTime ? "1900-01-01 00:00:00" : "1900-01-01";
    char buffer[64];
    const std::size_t n = strftime(buffer, sizeof buffer, withTime ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &time);
    return std::string(buffer, n);
}

std::tm zeroTime() {
    std::tm t;
    std::memset(&t, 0, sizeof t);
    return t;
}

std::tm currentLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm t = zeroTime();
    localtime_r(&now, &t);
    return t;
}

long long localSecondsSinceEpoch(std::tm local) {
    local.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&local));
}

std::tm parseDateTime(const std::string& text, bool withTime) {
    std::tm t = zeroTime();
    if (withTime && strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t)) return t;
    t = zeroTime();
    if (strptime(text.c_str(), "%Y-%m-%d", &t)) return t;
    return zeroTime();
}

}  // namespace vorn::server
