// NUVLock: a plain mutex that serialises threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nuv_base.h"

namespace {

// Exercises the lock from one thread and from several. The tests rely on plain unsynchronised
// locals or an atomic flag to make a failure to exclude visible as a wrong value.
TEST(NUVLock, LockAndUnlockAnswerTrue)
{
    NUVLock lock;
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
}

TEST(NUVLock, SerialisesThreads)
{
    NUVLock lock;
    long counter = 0;
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 20000; ++k) {
                lock.Lock();
                // A second thread inside the section would make this 2 or more, so a brief overlap
                // is recorded even if the final count happens to come out right.
                if (++inside != 1) overlapped = true;
                ++counter;
                --inside;
                lock.Unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(NUVLock, AnotherThreadWaitsUntilUnlock)
{
    NUVLock lock;
    std::atomic<bool> acquired{false};
    lock.Lock();
    std::thread other([&] {
        lock.Lock();
        acquired = true;
        lock.Unlock();
    });
    // Gives the other thread time to reach its Lock call; were the lock not held, the flag would
    // probably be set by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
    lock.Unlock();
    other.join();
    EXPECT_TRUE(acquired);
}

}  // namespace
