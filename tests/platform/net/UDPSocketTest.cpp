/*
 * Exercises UDPSocket over loopback: failures, closing, the backlog bound, mixed IPv4 and IPv6
 * peers, and its receiving thread. A socket hands each delivery as a job to the executor it was
 * given, and the tests pick that executor to decide where and when the handler runs: on the main
 * run loop, from a held list, or at once. Binding comes before receiving; port 0 lets the system
 * choose, and localPort() then tells senders where to aim. Waiting is done by running the main
 * loop until a condition holds.
 */
#include "platform/dispatch/RunLoop.h"
#include "platform/net/UDPSocket.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/SocketFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

using platform::dispatch::RunLoop;
using platform::net::UDPSocket;

namespace {

// Deliveries are passed to the main run loop, so the payload list is touched on the main thread
// and needs no lock. The handlers capture this, so an instance must stay where it was built.
struct MainThreadSocket {
    MainThreadSocket()
        : socket([this](const std::string& payload, const std::string&, uint16_t) { received.push_back(payload); },
                 [](std::function<void()> job) { RunLoop::main().perform(std::move(job)); },
                 [this](const platform::ErrorPtr& error) { closes.push_back(error); }) {
        // ASSERT_ macros return from the enclosing function and cannot be used in a constructor,
        // hence EXPECT_.
        EXPECT_EQ(socket.bind("127.0.0.1", 0), nullptr);
        EXPECT_EQ(socket.beginReceiving(), nullptr);
    }
    // Both lists are declared ahead of the socket: members are destroyed in reverse order, so the
    // socket goes first, while the lists its handlers write to still exist.
    std::vector<std::string> received;
    std::vector<platform::ErrorPtr> closes;
    UDPSocket socket;
};

}  // namespace

TEST(UDPSocket, AFailureUnderTheOwnerIsReportedOnceWithTheSystemsCode) {
    struct Case {
        vorn::test::SocketFault fault;
        int code;
    };
    // Sending on a socket that was shut down gives EPIPE; using a descriptor that is no longer a
    // socket gives ENOTSOCK.
    const Case cases[] = {{vorn::test::SocketFault::ShutDown, EPIPE}, {vorn::test::SocketFault::Replaced, ENOTSOCK}};
    for (const auto& c : cases) {
        MainThreadSocket owner;
        // Read while the socket is still whole, since both the fault and the later send need the
        // number.
        uint16_t port = owner.socket.localPort();
        ASSERT_TRUE(vorn::test::failLoopbackUDPSocket(port, c.fault)) << c.code;
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !owner.closes.empty(); })) << c.code;
        ASSERT_TRUE(owner.closes[0]);
        EXPECT_EQ(owner.closes[0]->domain(), platform::net::UDPSocketErrorDomain);
        EXPECT_EQ(owner.closes[0]->code(), c.code);
        // After the report, a send must be refused with the same code the close handler got.
        auto refused = owner.socket.sendTo("x", "127.0.0.1", port);
        ASSERT_TRUE(refused) << c.code;
        EXPECT_EQ(refused->code(), c.code);
        // Gives a second report time to arrive; checking the count at once would miss a late
        // duplicate.
        RunLoop::main().runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(owner.closes.size(), 1u) << c.code;
        owner.socket.close();
    }
}

TEST(UDPSocket, NothingIsDeliveredAfterTheOwnerClosesIt) {
    // Deliveries are held here until the test runs them, as a busy queue would hold them.
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    std::vector<std::string> received;
    UDPSocket socket([&](const std::string& payload, const std::string&, uint16_t) { received.push_back(payload); },
                     [&](std::function<void()> job) {
                         // The socket calls this executor while the test thread polls the list, so
                         // both sides take the lock.
                         std::lock_guard lock(mutex);
                         held.push_back(std::move(job));
                     });
    ASSERT_EQ(socket.bind("127.0.0.1", 0), nullptr);
    ASSERT_EQ(socket.beginReceiving(), nullptr);
    // Never told to receive; it serves only as a source of datagrams.
    UDPSocket sender([](const std::string&, const std::string&, uint16_t) {});
    ASSERT_EQ(sender.bind("127.0.0.1", 0), nullptr);
    ASSERT_EQ(sender.sendTo("hello", "127.0.0.1", socket.localPort()), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        std::lock_guard lock(mutex);
        return held.size() == 1;
    }));

    // The job for "hello" is already queued at this point, so dropping it has to be decided when
    // the job runs, not when the datagram arrives.
    socket.close();
    for (auto& job : held) job();
    EXPECT_TRUE(received.empty());
}

// While the owner's queue holds deliveries back, a peer flooding the port fills only a bounded
// backlog: what arrives past it is let go, and once the owner catches up datagrams flow again.
TEST(UDPSocket, AFloodWhileTheOwnerIsBusyIsLetGoPastTheBacklogBound) {
    // Large payloads should reach the byte bound first, small ones the count bound, so each limit
    // is met on its own.
    struct Case {
        size_t payloadBytes;
        size_t held;  // where the bound stops the backlog
    } cases[] = {
        {4096, UDPSocket::kMaxWaitingBytes / 4096},  // by bytes
        {16, UDPSocket::kMaxWaitingDatagrams},       // by count
    };
    for (const auto& c : cases) {
        std::mutex mutex;
        std::vector<std::function<void()>> held;
        size_t received = 0;
        UDPSocket socket([&](const std::string&, const std::string&, uint16_t) { ++received; },
                         [&](std::function<void()> job) {
                             std::lock_guard lock(mutex);
                             held.push_back(std::move(job));
                         });
        ASSERT_EQ(socket.bind("127.0.0.1", 0), nullptr);
        ASSERT_EQ(socket.beginReceiving(), nullptr);
        UDPSocket sender([](const std::string&, const std::string&, uint16_t) {});
        ASSERT_EQ(sender.bind("127.0.0.1", 0), nullptr);
        auto heldCount = [&] {
            std::lock_guard lock(mutex);
            return held.size();
        };
        // Twenty past the bound: the first c.held datagrams are kept and the last 20 counted as
        // dropped. After send number i + 1, held and dropped together must make i + 1.
        const size_t sent = c.held + 20;
        for (size_t i = 0; i < sent; ++i) {
            ASSERT_EQ(sender.sendTo(std::string(c.payloadBytes, 'x'), "127.0.0.1", socket.localPort()), nullptr);
            // One at a time, so the system's own buffer never drops any.
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return heldCount() + socket.droppedDatagramCount() == i + 1; }))
                << c.payloadBytes << " at " << i;
        }
        EXPECT_EQ(heldCount(), c.held) << c.payloadBytes;
        EXPECT_EQ(socket.droppedDatagramCount(), sent - c.held) << c.payloadBytes;

        std::vector<std::function<void()>> jobs;
        {
            // The list is swapped out under the lock and the jobs run outside it. This also leaves
            // held empty, so a count of one further down can only be the new datagram.
            std::lock_guard lock(mutex);
            jobs.swap(held);
        }
        for (auto& job : jobs) job();
        jobs.clear();
        EXPECT_EQ(received, c.held) << c.payloadBytes;
        // This one is held only if running the jobs has given the backlog its room back.
        ASSERT_EQ(sender.sendTo("again", "127.0.0.1", socket.localPort()), nullptr);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return heldCount() == 1; })) << c.payloadBytes;
        socket.close();
    }
}

// A socket on the IPv6 wildcard also serves IPv4 peers: it names each by the IPv4 address it
// maps, as an IPv4 socket would, and sends to an IPv4 address too.
TEST(UDPSocket, ADualStackSocketSpeaksIPv4InItsOwnTerms) {
    // Both receiving sockets here run their jobs directly, without passing them to the main loop,
    // so the lists are shared between threads and need the lock.
    std::mutex mutex;
    std::vector<std::string> dualSenders, plainReceived;
    UDPSocket dual(
        [&](const std::string&, const std::string& host, uint16_t) {
            std::lock_guard lock(mutex);
            dualSenders.push_back(host);
        },
        [](std::function<void()> job) { job(); });
    // A failed bind to the wildcard is taken to mean the machine has no IPv6, and the test is
    // skipped, not failed.
    if (dual.bind("::", 0) != nullptr) GTEST_SKIP() << "no IPv6 on this machine";
    ASSERT_EQ(dual.beginReceiving(), nullptr);
    UDPSocket plain(
        [&](const std::string& payload, const std::string&, uint16_t) {
            std::lock_guard lock(mutex);
            plainReceived.push_back(payload);
        },
        [](std::function<void()> job) { job(); });
    ASSERT_EQ(plain.bind("127.0.0.1", 0), nullptr);
    ASSERT_EQ(plain.beginReceiving(), nullptr);
    UDPSocket loopback6([](const std::string&, const std::string&, uint16_t) {});
    // The wildcard may bind where ::1 does not exist; then only the IPv4 peer sends, and one
    // sender is expected instead of two.
    const bool hasV6Loopback = loopback6.bind("::1", 0) == nullptr;

    ASSERT_EQ(plain.sendTo("search", "127.0.0.1", dual.localPort()), nullptr);
    if (hasV6Loopback) {
        ASSERT_EQ(loopback6.sendTo("search", "::1", dual.localPort()), nullptr);
    }
    const size_t expected = hasV6Loopback ? 2 : 1;
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        std::lock_guard lock(mutex);
        return dualSenders.size() == expected;
    }));
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> wanted = {"127.0.0.1"};
        if (hasV6Loopback) wanted.push_back("::1");
        // UDP promises no order between the two peers, so both lists are sorted before they are
        // compared.
        std::sort(dualSenders.begin(), dualSenders.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(dualSenders, wanted);
    }

    ASSERT_EQ(dual.sendTo("answer", "127.0.0.1", plain.localPort()), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        std::lock_guard lock(mutex);
        return plainReceived.size() == 1;
    }));
}

// Refused its receiving thread (the process at its thread limit), the socket says so as it says
// a bind failed, and a later try, once threads can be had, receives.
TEST(UDPSocket, AReceiveRefusedItsThreadIsAnErrorAndALaterOneReceives) {
    std::vector<std::string> received;
    UDPSocket socket([&](const std::string& payload, const std::string&, uint16_t) { received.push_back(payload); },
                     [](std::function<void()> job) { RunLoop::main().perform(std::move(job)); });
    ASSERT_EQ(socket.bind("127.0.0.1", 0), nullptr);
    platform::ErrorPtr refusal;
    bool threw = false;
    {
        // Threads are refused only while this object lives; the inner block ends that before the
        // second try.
        vorn::test::RefusedThreads refused;
        try {
            refusal = socket.beginReceiving();
        } catch (const std::exception&) {
            // Starting a std::thread reports failure by throwing. The socket must turn that into a
            // returned error, so an exception getting this far is recorded as a failure.
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->domain(), platform::net::UDPSocketErrorDomain);

    // There is no second bind: the refusal must leave the socket bound and able to start.
    ASSERT_EQ(socket.beginReceiving(), nullptr);
    UDPSocket sender([](const std::string&, const std::string&, uint16_t) {});
    ASSERT_EQ(sender.bind("127.0.0.1", 0), nullptr);
    ASSERT_EQ(sender.sendTo("after", "127.0.0.1", socket.localPort()), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !received.empty(); }, vorn::test::kWaitLimit));
    EXPECT_EQ(received[0], "after");
    socket.close();
}

namespace {

// Linux lists each thread of the process as a directory named by its id, so two snapshots compared
// show which threads started or ended.
std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
    return ids;
}

// The kernel counts here how often a thread gave up the processor by itself, as it does when it
// blocks, so each wake followed by a new sleep adds to it. Matching at the line's start keeps
// "nonvoluntary_ctxt_switches:" out. The text after the colon is a tab and the number, and stol
// skips the tab. The result is -1 if the thread is gone or the line is absent.
long voluntarySwitches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

}  // namespace

// Discovery sockets hear nothing for minutes; their thread must sleep until a datagram or the
// owner's close comes (or a second passes), yet still end at once when closed.
TEST(UDPSocket, AQuietSocketsThreadSleepsUntilADatagramOrItsClose) {
    std::vector<std::string> received;
    UDPSocket socket([&](const std::string& payload, const std::string&, uint16_t) { received.push_back(payload); },
                     [](std::function<void()> job) { RunLoop::main().perform(std::move(job)); });
    ASSERT_EQ(socket.bind("127.0.0.1", 0), nullptr);
    // Taken just before receiving starts, so the one id that is new afterwards belongs to the
    // receiving thread.
    const auto before = threadIds();
    ASSERT_EQ(socket.beginReceiving(), nullptr);
    std::vector<std::string> started;
    for (const auto& id : threadIds())
        if (!before.count(id)) started.push_back(id);
    ASSERT_EQ(started.size(), 1u);

    // Lets the switches made while the thread starts up pass before the baseline is read.
    RunLoop::main().runFor(std::chrono::milliseconds(100));
    const long settled = voluntarySwitches(started[0]);
    ASSERT_GE(settled, 0);
    // One wake a second is allowed, so this window should hold one or two; the limit of 3 leaves a
    // little room.
    RunLoop::main().runFor(std::chrono::milliseconds(1000));
    // About 20 before: it looked at the socket every 50 ms.
    EXPECT_LE(voluntarySwitches(started[0]) - settled, 3) << "the receiving thread woke while nothing arrived";

    UDPSocket sender([](const std::string&, const std::string&, uint16_t) {});
    ASSERT_EQ(sender.bind("127.0.0.1", 0), nullptr);
    ASSERT_EQ(sender.sendTo("hello", "127.0.0.1", socket.localPort()), nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], "hello");
    socket.close();
    // Checked with no wait in between: the thread must already have ended when close() returns.
    EXPECT_FALSE(threadIds().count(started[0]));
}
