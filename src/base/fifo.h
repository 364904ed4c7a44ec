// A first-in first-out queue that holds no memory before its first use and
// at most a few slots while it is empty.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace base {

// A vector with a read index. An empty std::deque already holds some 600
// bytes, in every one of up to hundreds of mostly idle instances; this gives
// its memory back whenever it empties (beyond a few slots once used).
template <typename T>
class Fifo {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }

    T& front() { return items_[head_]; }
    const T& front() const { return items_[head_]; }
    T& back() { return items_.back(); }
    const T& back() const { return items_.back(); }
    const T& operator[](size_t i) const { return items_[head_ + i]; }
    const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    const_iterator end() const { return items_.end(); }

    void push_back(T value) { items_.push_back(std::move(value)); }

    void pop_front() {
        items_[head_] = T();  // its own memory goes now
        ++head_;
        if (head_ == items_.size()) {
            // A few slots stay for a queue that fills and empties in turn.
            if (items_.capacity() > kKeepSlots) {
                std::vector<T>().swap(items_);
            } else {
                items_.clear();
            }
            head_ = 0;
        } else if (head_ >= kCompactAt && head_ * 2 >= items_.size()) {
            // Half read: the unread half moves down, so the vector stays bounded.
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    static constexpr size_t kCompactAt = 64;
    static constexpr size_t kKeepSlots = 4;
    std::vector<T> items_;
    size_t head_ = 0;
};

}  // namespace base
