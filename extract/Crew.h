// A few threads kept for the steps of one job, such as building the body
// list's index: each step's items are shared out between them and the thread
// that asks, which waits until all are done. Starting a thread costs about a
// tenth of a millisecond here, so a job of several short steps starts its
// threads once rather than a set a step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

class Crew {
  public:
    // Up to `size` threads in all, the asking one among them; fewer when the
    // system gives no more, and none beside it for a size of one.
    explicit Crew(unsigned size) {
        for (unsigned member = 1; member < size; ++member) {
            try {
                threads_.emplace_back([this, member] { Serve(member); });
            } catch (const std::system_error&) {
                break; // the ones there do the work
            }
        }
    }
    ~Crew() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        begun_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    [[nodiscard]] unsigned Size() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // work(item, member) for every item below `count`, member below Size(),
    // no two items at once on one member. Returns once every item is done;
    // an item that throws (a failed allocation) stops the items not begun,
    // and its exception is thrown here once the others have ended.
    void ForEach(std::size_t count, const std::function<void(std::size_t, unsigned)>& work) {
        if (threads_.empty() || count < 2) {
            for (std::size_t item = 0; item < count; ++item) {
                work(item, 0);
            }
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            work_ = &work;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            busy_ = static_cast<unsigned>(threads_.size());
            ++round_;
        }
        begun_.notify_all();
        Take(0);
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return busy_ == 0; });
        work_ = nullptr;
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

  private:
    void Serve(unsigned member) {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            begun_.wait(lock, [&] { return quit_ || round_ != seen; });
            if (quit_) {
                return;
            }
            seen = round_;
            lock.unlock();
            Take(member);
            lock.lock();
            if (--busy_ == 0) {
                ended_.notify_one();
            }
        }
    }

    void Take(unsigned member) {
        for (;;) {
            const std::size_t item = next_.fetch_add(1, std::memory_order_relaxed);
            if (item >= count_) {
                return;
            }
            try {
                (*work_)(item, member);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
                next_.store(count_, std::memory_order_relaxed);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable begun_; // a round has begun, or the crew ends
    std::condition_variable ended_; // the last helper has left the round
    // Set under the mutex before a round begins, read by its members.
    const std::function<void(std::size_t, unsigned)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::uint64_t round_ = 0;
    unsigned busy_ = 0; // helpers not yet out of the round
    bool quit_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};
