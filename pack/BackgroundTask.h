// One task on a thread of its own while the run goes on, waited for at the
// latest when it goes; with no thread to be had, it is done at once by the
// thread that asks.
#pragma once

#include <functional>
#include <system_error>
#include <thread>

class BackgroundTask {
  public:
    BackgroundTask() = default;
    explicit BackgroundTask(const std::function<void()>& task) { Start(task); }
    ~BackgroundTask() { Wait(); }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void Start(const std::function<void()>& task) {
        try {
            // A copy: a thread that cannot start leaves `task` whole.
            thread_ = std::thread(task);
        } catch (const std::system_error&) {
            task();
        }
    }
    void Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::thread thread_;
};
