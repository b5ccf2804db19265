// Blocks worked on several threads and taken in order on one: the order is
// kept, every slot holds its own block's work when it is taken, and the
// first exception of the work or of the consumer ends the whole.

#include "run/Pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace gorblet::run;

namespace {

using gorblet::run::in_order;

TEST(InOrder, TakesEveryBlockInOrderWithItsOwnWork) {
    for (const int workers : {1, 2, 8}) {
        for (const std::int64_t blocks : {0, 1, 3, 200}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(blocks) +
                         " blocks");
            std::vector<std::int64_t> slots(2 * static_cast<std::size_t>(workers), -1);
            std::vector<std::int64_t> taken;
            std::atomic<int> bad_worker = 0;
            in_order(
                blocks, workers,
                [&](std::int64_t b, std::size_t s, int w) {
                    if (w < 0 || w >= workers)
                        ++bad_worker;
                    slots.at(s) = b;
                },
                [&](std::int64_t b, std::size_t s) {
                    EXPECT_EQ(slots.at(s), b);
                    taken.push_back(b);
                });
            std::vector<std::int64_t> expected(static_cast<std::size_t>(blocks));
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(taken, expected);
            EXPECT_EQ(bad_worker, 0);
        }
    }
}

TEST(InOrder, AnExceptionOfTheWorkOrOfTheConsumerEndsTheWhole) {
    for (const int workers : {1, 2, 8}) {
        for (const bool in_work : {true, false}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, thrown by the " +
                         (in_work ? "work" : "consumer"));
            std::vector<std::int64_t> taken;
            std::atomic<std::int64_t> worked = 0;
            try {
                in_order(
                    1000, workers,
                    [&](std::int64_t b, std::size_t, int) {
                        ++worked;
                        if (in_work && b == 5)
                            throw std::runtime_error("work 5");
                    },
                    [&](std::int64_t b, std::size_t) {
                        if (!in_work && b == 5)
                            throw std::runtime_error("consume 5");
                        taken.push_back(b);
                    });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), in_work ? "work 5" : "consume 5");
            }
            // Nothing after the block that failed is taken, and the work
            // stops within the slots ahead of it. A consumer that throws has
            // taken every block before; a work that throws may end the whole
            // while a block before it is still being worked on, which is then
            // not taken either.
            const std::vector<std::int64_t> before{0, 1, 2, 3, 4};
            if (in_work) {
                ASSERT_LE(taken.size(), before.size());
                EXPECT_TRUE(std::equal(taken.begin(), taken.end(), before.begin()));
            } else {
                EXPECT_EQ(taken, before);
            }
            EXPECT_LE(worked, 6 + 2 * workers);
        }
    }
}

} // namespace
