/*
 * Checks the byte queue and the work counter of the HTTP server. The RingBuffer tests write and
 * read until the content wraps or has to grow, then compare it with the order in which it went in.
 * The IdleManager test adds and removes named work and counts how often the two hooks run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "server/http/HttpPreferences.h"
#include "server/http/IdleManager.h"
#include "server/http/RingBuffer.h"
#include "server/runtime/Log.h"

using namespace vorn::server;

TEST(RingBuffer, WrapsWithoutGrowingAndKeepsOrder) {
    RingBuffer buffer(4, 0);
    EXPECT_TRUE(buffer.write("abcd", 4));
    char out[4];
    EXPECT_TRUE(buffer.read(out, 2));
    // After two bytes are read, e and f go into the freed slots, so cdef runs over the end of the
    // storage. find() counts from the read position: c is 0, d is 1, e is 2.
    EXPECT_TRUE(buffer.write("ef", 2));
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer.find('e'), 2u);  // just after the wrap point
    EXPECT_EQ(buffer.find('z'), RingBuffer::kNotFound);
    // A read of more than is held fails as a whole and consumes nothing.
    EXPECT_FALSE(buffer.read(out, 5));
    EXPECT_EQ(buffer.used(), 4u);
    EXPECT_TRUE(buffer.peek(out, 4));
    EXPECT_TRUE(buffer.read(out, 4));
    EXPECT_EQ(std::string(out, 4), "cdef");
    EXPECT_EQ(buffer.used(), 0u);
}

TEST(RingBuffer, GrowsGeometricallyAndHonoursTheLimit) {
    RingBuffer limited(8, 10);
    EXPECT_TRUE(limited.write("12345678", 8));
    // 8 + 3 would pass the limit of 10, so nothing of the write is kept; 8 + 2 just fits.
    EXPECT_FALSE(limited.write("abc", 3));
    EXPECT_EQ(limited.used(), 8u);
    EXPECT_TRUE(limited.write("ab", 2));
    EXPECT_EQ(limited.used(), 10u);
    char out[10];
    EXPECT_TRUE(limited.read(out, 10));
    EXPECT_EQ(std::string(out, 10), "12345678ab");

    RingBuffer unlimited(4, -1);
    std::string all;
    for (int i = 0; i < 1000; ++i) {
        std::string piece = std::to_string(i) + ",";
        all += piece;
        ASSERT_TRUE(unlimited.write(piece.data(), static_cast<uint32_t>(piece.size())));
        // Every seventh round takes three bytes from the front, so that the buffer also has to
        // grow while its read position is not at the start. The string all repeats the same steps
        // as the reference.
        if (i % 7 == 6) {
            char skip[3];
            ASSERT_TRUE(unlimited.read(skip, 3));
            all.erase(0, 3);
        }
    }
    std::string rest(unlimited.used(), '\0');
    ASSERT_TRUE(unlimited.read(rest.data(), static_cast<uint32_t>(rest.size())));
    EXPECT_EQ(rest, all);
    unlimited.write("xyz", 3);
    // Skipping more than is held empties the buffer.
    unlimited.skip(100);
    EXPECT_EQ(unlimited.used(), 0u);
}

TEST(IdleManager, CountsItemsAndCallsHooksAtEachTurn) {
    int active = 0, idle = 0;
    std::vector<std::string> lines;
    setLogSinkForTests([&](int, const std::string& text) { lines.push_back(text); });
    auto manager = std::make_shared<IdleManager>([&] { ++active; }, [&] { ++idle; });
    ASSERT_TRUE(manager->isIdle());
    manager->addWork("http_download - /a");
    // The same text twice counts as two items, so it takes two removals to become idle, and the
    // active hook runs for the first one only.
    manager->addWork("http_download - /a");
    EXPECT_EQ(active, 1);
    manager->removeWork("http_download - /a");
    EXPECT_FALSE(manager->isIdle());
    manager->removeWork("unknown");
    EXPECT_FALSE(manager->isIdle());
    EXPECT_EQ(idle, 0);
    manager->removeWork("http_download - /a");
    EXPECT_TRUE(manager->isIdle());
    EXPECT_EQ(idle, 1);
    manager->removeWork("unknown");  // refused while idle still reports idle again
    EXPECT_EQ(idle, 2);
    // The sink refers to the local lines vector and must be removed before the test returns.
    setLogSinkForTests(nullptr);
    bool warned = false;
    for (const auto& line : lines) warned |= line.find("[IDLE] Tried to remove unknown, but no such work is running") != std::string::npos;
    EXPECT_TRUE(warned);
}
