#include "base/task_queue.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/network_thread.h"
#include "base/wakeup.h"

namespace mynet {

namespace {

// Queues whose wake-up handle still has to be initialised on the network thread.
// Room for this many tasks is kept by a drained queue; a larger burst's is freed.
constexpr size_t kKeptRoom = 16;

// Never destroyed: the network thread may still reach it while the process exits.
std::mutex g_pending_lock;
std::vector<TaskQueue*>& pending_queues() {
    static auto* queues = new std::vector<TaskQueue*>();
    return *queues;
}

}  // namespace

TaskQueue::TaskQueue() : async_(static_cast<AsyncRecord*>(std::calloc(1, sizeof(AsyncRecord)))) {
    async_->owner = this;
    uv_mutex_init(&lock_);
    // The global wake-up that sets up this queue's handle is made by the global start.
    start_network_thread();
    {
        std::lock_guard<std::mutex> guard(g_pending_lock);
        pending_queues().push_back(this);
    }
    base::send_global_wakeup();
}

void TaskQueue::init_pending_queues() {
    std::vector<TaskQueue*> queues;
    {
        std::lock_guard<std::mutex> guard(g_pending_lock);
        queues.swap(pending_queues());
    }
    for (TaskQueue* q : queues) {
        uv_async_init(default_loop(), &q->async_->handle, &TaskQueue::drain);
        q->async_->handle.data = q->async_;
        uv_mutex_lock(&q->lock_);
        q->handle_ready_ = true;
        uv_mutex_unlock(&q->lock_);
        // Tasks posted before the handle existed run now, in order.
        q->run_tasks();
    }
}

void TaskQueue::post(Task task) {
    uv_mutex_lock(&lock_);
    tasks_.push_back(std::move(task));
    // Read with the append: a task appended while the handle is not ready yet is
    // run by the set-up, which takes this lock after marking the handle ready.
    const bool ready = handle_ready_;
    uv_mutex_unlock(&lock_);
    if (ready) uv_async_send(&async_->handle);
}

void TaskQueue::wake() {
    uv_mutex_lock(&lock_);
    const bool ready = handle_ready_;
    uv_mutex_unlock(&lock_);
    // Before the handle is ready there is nothing to send; its set-up drains anyway.
    if (ready) uv_async_send(&async_->handle);
}

void TaskQueue::pause() {
    uv_mutex_lock(&lock_);
    paused_ = true;
    uv_mutex_unlock(&lock_);
}

void TaskQueue::resume() {
    uv_mutex_lock(&lock_);
    paused_ = false;
    uv_mutex_unlock(&lock_);
    wake();
}

bool TaskQueue::paused() {
    uv_mutex_lock(&lock_);
    const bool paused = paused_;
    uv_mutex_unlock(&lock_);
    return paused;
}

void TaskQueue::drain(uv_async_t* handle) {
    static_cast<AsyncRecord*>(handle->data)->owner->run_tasks();
}

void TaskQueue::run_tasks() {
    for (;;) {
        uv_mutex_lock(&lock_);
        if (head_ == tasks_.size() || paused_) {
            uv_mutex_unlock(&lock_);
            return;
        }
        Task task = std::move(tasks_[head_]);
        if (++head_ == tasks_.size()) {
            // Drained: start again at the front; a burst's room goes back.
            head_ = 0;
            if (tasks_.capacity() > kKeptRoom) {
                std::vector<Task>().swap(tasks_);
            } else {
                tasks_.clear();
            }
        }
        uv_mutex_unlock(&lock_);
        // Run and destroyed without the lock: the task may post, pause or resume.
        task();
    }
}

}  // namespace mynet
