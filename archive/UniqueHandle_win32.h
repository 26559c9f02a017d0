#pragma once
// Owning wrappers for Win32 handles, one template for every kind. A traits
// struct names the handle type, the value that means "no handle" and the call
// that closes it; the wrapper closes a valid handle exactly once, when it is
// reset, assigned over or destroyed. Windows-only: the engine, the installer
// and the tools link the engine and include this from their _win32 files.
//
// The invalid value differs by kind and mixing them up leaks or closes a
// stranger's handle: CreateFileW, FindFirstFileW and CreateToolhelp32Snapshot
// fail with INVALID_HANDLE_VALUE, while OpenProcess, LogonUserW, RegOpenKeyExW,
// LoadLibraryW and the GDI calls fail with null.

#include <windows.h>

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

// Processes, threads, tokens, events: null when absent.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};

// Files and tool-help snapshots: INVALID_HANDLE_VALUE when absent.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};

// FindFirstFileW/A searches: INVALID_HANDLE_VALUE when absent, FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept { ::FindClose(handle); }
};

struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::RegCloseKey(handle); }
};

// Libraries from LoadLibraryW/ExW.
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::FreeLibrary(handle); }
};

// Fonts, bitmaps, brushes, pens: the typed handle, so that no cast is needed
// to select or pass it.
template <typename Gdi = HGDIOBJ>
struct GdiObjectTraits {
  using Handle = Gdi;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::DeleteObject(handle); }
};

// Device contexts from CreateCompatibleDC/CreateDCW (not from GetDC: see
// WindowDc).
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::DeleteDC(handle); }
};

// Windows we created. A child window is destroyed with its parent, so the
// handle may already be dead when the owner lets go of it.
struct WindowTraits {
  using Handle = HWND;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    if (::IsWindow(handle)) ::DestroyWindow(handle);
  }
};

// Memory the system allocated with LocalAlloc for us (CommandLineToArgvW,
// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <typename Pointer>
struct LocalMemoryTraits {
  using Handle = Pointer;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::LocalFree(handle); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
template <typename Gdi = HGDIOBJ>
using UniqueGdiObject = UniqueHandle<GdiObjectTraits<Gdi>>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueWindow = UniqueHandle<WindowTraits>;
template <typename Pointer>
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits<Pointer>>;

// A window's (or, for null, the screen's) device context from GetDC, handed
// back with ReleaseDC, which needs the window as well as the context.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept : m_window(window), m_dc(::GetDC(window)) {}
  ~WindowDc() { Reset(); }

  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  WindowDc(WindowDc&& other) noexcept
      : m_window(std::exchange(other.m_window, nullptr)), m_dc(std::exchange(other.m_dc, nullptr)) {}
  WindowDc& operator=(WindowDc&& other) noexcept {
    if (this != &other) {
      Reset();
      m_window = std::exchange(other.m_window, nullptr);
      m_dc = std::exchange(other.m_dc, nullptr);
    }
    return *this;
  }

  // Null when GetDC failed.
  HDC Get() const noexcept { return m_dc; }
  bool Valid() const noexcept { return m_dc != nullptr; }
  explicit operator bool() const noexcept { return Valid(); }

  // Releases the context now rather than at the end of the scope.
  void Reset() noexcept {
    if (m_dc != nullptr) ::ReleaseDC(m_window, m_dc);
    m_window = nullptr;
    m_dc = nullptr;
  }

 private:
  HWND m_window;
  HDC m_dc;
};

}  // namespace za
