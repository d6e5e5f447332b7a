// RELAXED: a value that two threads of the runtime share without a lock. Each load and store is
// a relaxed atomic access: no ordering is promised, only that no access is torn and that the
// compiler cannot cache the value in a register across a polling loop.
#pragma once

#include <atomic>
#include <type_traits>

template <typename T>
class RELAXED {
  static_assert(std::atomic<T>::is_always_lock_free,
                "the alarm handler touches these values, so they must be lock-free");

 public:
  constexpr RELAXED(T initial = T()) noexcept : value_(initial) {}
  RELAXED(const RELAXED&) = delete;

  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }

  operator T() const noexcept { return load(); }
  RELAXED& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  RELAXED& operator=(const RELAXED& other) noexcept {
    store(other.load());
    return *this;
  }

  // Integers are changed with one atomic step. A real is read and written back, which is sound
  // only while one thread alone changes it (true of every real the runtime shares).
  T operator+=(T delta) noexcept {
    if constexpr (std::is_integral_v<T>) {
      return value_.fetch_add(delta, std::memory_order_relaxed) + delta;
    } else {
      T next = load() + delta;
      store(next);
      return next;
    }
  }
  T operator-=(T delta) noexcept { return *this += -delta; }

 private:
  std::atomic<T> value_;
};
