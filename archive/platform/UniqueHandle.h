#pragma once
// The owning handle template: a traits struct names the handle type, the
// value that means "no handle" and the call that closes it, and the wrapper
// closes a valid handle exactly once, when it is reset, assigned over or
// destroyed. Platform-neutral, so that engine headers can own handles whose
// closing call each backend defines; the Win32 kinds are in
// UniqueHandle_win32.h.

#include <utility>

namespace za {

// Traits: `Handle`, `static Handle Invalid() noexcept`, `static void
// Close(Handle) noexcept` (called only with a value other than Invalid()).
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  // Takes ownership of `handle`, which may be the invalid value (a failed
  // open): the wrapper then owns nothing.
  explicit UniqueHandle(Handle handle) noexcept : m_handle(handle) {}
  ~UniqueHandle() { Reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }

  // The handle, still owned by the wrapper.
  Handle Get() const noexcept { return m_handle; }
  bool Valid() const noexcept { return m_handle != Traits::Invalid(); }
  explicit operator bool() const noexcept { return Valid(); }

  // Closes the owned handle and hands out the slot for a call that returns
  // a handle through a pointer (OpenProcessToken, RegOpenKeyExW).
  Handle* Receive() noexcept {
    Reset();
    return &m_handle;
  }

  // Gives up ownership without closing; the caller closes the result.
  Handle Release() noexcept { return std::exchange(m_handle, Traits::Invalid()); }

  // Closes the owned handle, if any, and takes `handle` instead. Resetting to
  // the handle already owned keeps it open.
  void Reset(Handle handle = Traits::Invalid()) noexcept {
    const Handle old = std::exchange(m_handle, handle);
    if (old != Traits::Invalid() && old != handle) Traits::Close(old);
  }

 private:
  Handle m_handle = Traits::Invalid();
};

}  // namespace za
