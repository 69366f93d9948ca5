#pragma once

// The owner of one system resource (a descriptor, a handle) for both platform halves. Traits
// give its type, the value that holds nothing, and how to give it back; the owner never
// throws and gives the resource back once.

#include <utility>

namespace tarvelin {

template <typename Traits>
class Owned {
 public:
  using Type = typename Traits::Type;

  Owned() = default;
  explicit Owned(Type v) : v_(v) {}
  ~Owned() { Reset(); }
  Owned(Owned&& o) noexcept : v_(o.Release()) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      Reset();
      v_ = o.Release();
    }
    return *this;
  }

  Type get() const { return v_; }
  bool valid() const { return v_ != Traits::kNone; }
  Type Release() { return std::exchange(v_, Traits::kNone); }
  void Reset() noexcept {
    if (valid()) Traits::Close(v_);
    v_ = Traits::kNone;
  }

 private:
  Type v_ = Traits::kNone;
};

}  // namespace tarvelin
