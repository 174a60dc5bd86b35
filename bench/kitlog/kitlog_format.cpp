// The cost of one kit log line: the whole format (app, user, time, memory, thread, level) and
// the scrubbing of secrets alone, for a plain line and for lines that carry a token or a password.

#include "kit/logging/VNKLogFormatter.h"
#include "platform/runtime/Runtime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

const std::string kPlain = "Connection to 192.168.1.20:32400 took 35 ms; refreshing section 4 with 120 items on the main queue";
const std::string kToken = "GET http://192.168.1.20:32400/library/sections/4/all?X-Vorn-Token=abcdefghijklmnopqrstuvwxyz&type=1 200";
const std::string kPassword = "POST /users/sign_in.json body user%5Blogin%5D=alice&user%5Bpassword%5D=hunter2hunter2 length 64";

void BM_ScrubMessage(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(VNKLogFormatter::scrubMessage(text));
}
BENCHMARK_CAPTURE(BM_ScrubMessage, plain, kPlain);
BENCHMARK_CAPTURE(BM_ScrubMessage, token, kToken);
BENCHMARK_CAPTURE(BM_ScrubMessage, password, kPassword);

void BM_FormatLogMessage(benchmark::State& state) {
    VNKLogFormatter::setResidentMemoryReader([] { return uint64_t(64) << 20; });
    auto formatter = VNKLogFormatter::fullFormatter(std::make_shared<VNKAppInfo>("Vorn", "5.0", "iOS", "9.3"), nullptr);
    platform::log::LogMessage message;
    message.flag = platform::log::LogFlagInfo;
    message.message = kPlain;
    message.file = "VNKConnectionManager.cpp";
    message.line = 412;
    message.threadId = 0x7f3a12;
    message.timestamp = std::chrono::system_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(formatter->formatLogMessage(message));
    VNKLogFormatter::setResidentMemoryReader(nullptr);
}
BENCHMARK(BM_FormatLogMessage);

}  // namespace

int main(int argc, char** argv) {
    platform::runtime::Runtime::load();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
