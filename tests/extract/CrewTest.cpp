// The threads that share a step's items: every item done once, on a member
// that exists and busy with no other, and a failed item's exception given back to the caller.
#include "Crew.h"

#include <atomic>
#include <gtest/gtest.h>
#include <new>
#include <thread>
#include <vector>

TEST(Crew, DoesEveryItemOnceOnAMemberThatExists) {
    struct Case {
        unsigned size;
        std::size_t items;
    };
    const std::vector<Case> cases = {
        {1, 0}, {1, 1}, {1, 7}, {2, 0}, {2, 1}, {3, 2}, {4, 3}, {4, 1000}, {8, 5},
    };
    for (const Case& c : cases) {
        Crew crew(c.size);
        ASSERT_GE(crew.Size(), 1u);
        ASSERT_LE(crew.Size(), c.size);
        // Several rounds on the same threads, as a build takes them.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> done(c.items);
            std::atomic<bool> strangers = false;
            // A member's scratch space is its own: no two items at once on one.
            std::vector<std::atomic<int>> busy(c.size);
            std::atomic<bool> shared = false;
            crew.ForEach(c.items, [&](std::size_t item, unsigned member) {
                done[item].fetch_add(1);
                if (member >= crew.Size()) {
                    strangers = true;
                    return;
                }
                if (busy[member].fetch_add(1) != 0) {
                    shared = true;
                }
                // Long enough for another item to arrive on the same member.
                std::this_thread::yield();
                busy[member].fetch_sub(1);
            });
            for (std::size_t i = 0; i < c.items; ++i) {
                EXPECT_EQ(done[i].load(), 1) << c.size << " threads, item " << i;
            }
            EXPECT_FALSE(strangers) << c.size << " threads";
            EXPECT_FALSE(shared) << c.size << " threads";
        }
    }
}

TEST(Crew, AnItemThatFailsIsThrownToTheCallerAndTheCrewGoesOn) {
    for (const unsigned size : {1u, 4u}) {
        Crew crew(size);
        EXPECT_THROW(crew.ForEach(100,
                                  [&](std::size_t item, unsigned) {
                                      if (item == 3) {
                                          throw std::bad_alloc();
                                      }
                                  }),
                     std::bad_alloc)
            << size;
        std::atomic<int> after = 0;
        crew.ForEach(50, [&](std::size_t, unsigned) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 50) << size;
    }
}
