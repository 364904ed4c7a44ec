// A queue of tasks that host threads post and the network thread runs, one at a
// time, in the order posted.
#pragma once

#include <uv.h>

#include <functional>
#include <vector>

namespace mynet {

class TaskQueue {
public:
    using Task = std::function<void()>;

    // Any thread. Starts the network thread if needed; the wake-up handle is
    // made on the network thread, and tasks posted before that run once it is.
    // A queue lives for the rest of the process: its handle is never closed, so
    // it must never be destroyed (make it with new and keep it).
    TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread: appends the task and wakes the loop.
    void post(Task task);
    // Any thread: sends the wake-up.
    void wake();
    // Network thread: the next task waits until resume.
    void pause();
    // Network thread: clears the pause and wakes the loop.
    void resume();
    // Any thread: whether tasks now wait for resume.
    bool paused();

    // Network thread, from the loop: the async callback and the handle's set-up.
    static void drain(uv_async_t* handle);
    static void init_pending_queues();

private:
    struct AsyncRecord {
        uv_async_t handle;
        TaskQueue* owner;
    };

    void run_tasks();

    bool paused_ = false;
    AsyncRecord* async_;  // never freed: queues live for the rest of the process
    uv_mutex_t lock_;
    // The tasks from tasks_[head_] on, oldest first. A vector with a read
    // index rather than a deque: an empty deque already holds some 600 bytes,
    // for every one of up to 500 mostly idle instances.
    std::vector<Task> tasks_;
    size_t head_ = 0;
    bool handle_ready_ = false;  // guarded by lock_
};

}  // namespace mynet
