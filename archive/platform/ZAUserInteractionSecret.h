#pragma once
// Buffers for secret text (the password of the input box). Freed memory is
// not cleared by the allocator, so every buffer that held a password is
// overwritten before it goes back: containers with TZAWipingAllocator do it
// on each reallocation and at destruction, WipeSecret does it by hand for a
// buffer the code does not allocate itself.

#include <cstddef>
#include <memory>
#include <vector>

namespace za {

// Overwrites size bytes at data with zeros. The writes go through a volatile
// pointer, so the compiler cannot drop them as stores to memory that is
// about to be freed.
inline void WipeSecret(void* data, std::size_t size) noexcept {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- != 0) *p++ = 0;
}

// Clears the characters of a string (its size, not its capacity). The
// string's own allocator frees the buffer later; the text is gone by then.
template <typename String>
void WipeString(String& text) noexcept {
  WipeSecret(text.data(), text.size() * sizeof(typename String::value_type));
}

// Clears a string when the scope ends, also when an exception leaves it.
template <typename String>
class TZAWipeGuard {
 public:
  explicit TZAWipeGuard(String& text) noexcept : m_text(text) {}
  ~TZAWipeGuard() { WipeString(m_text); }
  TZAWipeGuard(const TZAWipeGuard&) = delete;
  TZAWipeGuard& operator=(const TZAWipeGuard&) = delete;

 private:
  String& m_text;
};

// std::allocator that overwrites each block before releasing it.
template <typename T>
struct TZAWipingAllocator {
  using value_type = T;

  TZAWipingAllocator() = default;
  template <typename U>
  TZAWipingAllocator(const TZAWipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeSecret(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <typename U>
  bool operator==(const TZAWipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector rather than a string: a string keeps short text inside the
// object, out of the allocator's reach.
template <typename T>
using TZASecretBuffer = std::vector<T, TZAWipingAllocator<T>>;

}  // namespace za
