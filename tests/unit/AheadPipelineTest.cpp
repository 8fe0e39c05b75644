// Work done ahead on worker threads and taken in order: every item once, never further
// ahead than the window, a throwing job kept on its thread, and an end that waits for no
// job that is told to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ahead/AheadPipeline.h"

namespace {

struct Shape {
    const char* name;
    size_t count;
    size_t workers;
    size_t window;
};

const Shape kShapes[] = {
    {"Inline", 50, 0, 4},        {"OneWorker", 50, 1, 1},     {"WindowOfOne", 200, 8, 1},
    {"NarrowWindow", 500, 8, 3}, {"WideWindow", 500, 8, 256}, {"MoreWorkersThanItems", 3, 16, 8},
    {"Empty", 0, 4, 4},
};

class PipelineShapeTest : public testing::TestWithParam<Shape> {};

// Each job writes its item's square into its slot and notes how far ahead of the oldest
// item still held it ran; the caller checks each slot as it takes it.
TEST_P(PipelineShapeTest, EveryItemOnceInOrderWithinTheWindow) {
    const Shape& s = GetParam();
    std::vector<size_t> slots(s.window);
    std::vector<std::atomic<int>> runs(s.count);
    std::atomic<size_t> oldestHeld{0};
    std::atomic<size_t> furthestAhead{0};
    AheadPipeline pipeline(s.count, s.workers, s.window,
                           [&](size_t index, size_t slot, size_t, const std::atomic<bool>&) {
                               ++runs[index];
                               const size_t ahead = index - oldestHeld.load();
                               size_t seen = furthestAhead.load();
                               while (ahead > seen &&
                                      !furthestAhead.compare_exchange_weak(seen, ahead)) {
                               }
                               slots[slot] = index * index;
                           });
    for (size_t i = 0; i < s.count; ++i) {
        oldestHeld = i;
        ASSERT_TRUE(pipeline.Take(i)) << i;
        EXPECT_EQ(i * i, slots[i % pipeline.Window()]) << i;
    }
    EXPECT_FALSE(pipeline.Take(s.count)) << "past the end";
    for (size_t i = 0; i < s.count; ++i)
        EXPECT_EQ(1, runs[i].load()) << i;
    EXPECT_LT(furthestAhead.load(), std::max<size_t>(s.window, 1));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PipelineShapeTest, testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AheadPipeline, AThrowingJobFailsOnlyItsItem) {
    std::vector<int> slots(4);
    for (size_t workers : {size_t{0}, size_t{3}}) {
        AheadPipeline pipeline(10, workers, slots.size(),
                               [&](size_t index, size_t slot, size_t, const std::atomic<bool>&) {
                                   if (index == 4)
                                       throw std::runtime_error("disk on fire");
                                   slots[slot] = static_cast<int>(index);
                               });
        for (size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(i != 4, pipeline.Take(i)) << "workers " << workers << ", item " << i;
            if (i != 4) {
                EXPECT_EQ(static_cast<int>(i), slots[i % slots.size()]);
            }
        }
    }
}

TEST(AheadPipeline, EndingStopsJobsThatWaitForTheirStop) {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    {
        AheadPipeline pipeline(100, 4, 8,
                               [&](size_t, size_t, size_t, const std::atomic<bool>& stop) {
                                   ++started;
                                   while (!stop)
                                       std::this_thread::yield();
                                   ++stopped;
                               });
        while (started < 4)
            std::this_thread::yield();
    } // would never end if the running jobs were not told to stop
    EXPECT_EQ(started.load(), stopped.load());
    EXPECT_EQ(4, started.load()) << "nothing new starts once stopping";
}

TEST(AheadPipeline, WorkerNumbersNameTheirOwnScratch) {
    constexpr size_t kWorkers = 4;
    std::vector<std::atomic<int>> busy(kWorkers + 1);
    std::atomic<bool> clash{false};
    AheadPipeline pipeline(400, kWorkers, 64,
                           [&](size_t, size_t, size_t worker, const std::atomic<bool>&) {
                               if (worker > kWorkers || busy[worker]++ != 0)
                                   clash = true;
                               std::this_thread::yield();
                               --busy[worker];
                           });
    for (size_t i = 0; i < 400; ++i)
        ASSERT_TRUE(pipeline.Take(i));
    EXPECT_FALSE(clash.load());
    EXPECT_EQ(kWorkers, pipeline.Workers());
}

} // namespace
