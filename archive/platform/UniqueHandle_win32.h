#pragma once
// The Win32 kinds of UniqueHandle (UniqueHandle.h): one traits struct per
// kind of handle and its closing call, and WindowDc for GetDC/ReleaseDC.
// Windows-only: the engine, the installer and the tools link the engine and
// include this from their _win32 files.
//
// The invalid value differs by kind and mixing them up leaks or closes a
// stranger's handle: CreateFileW, FindFirstFileW and CreateToolhelp32Snapshot
// fail with INVALID_HANDLE_VALUE, while OpenProcess, LogonUserW, RegOpenKeyExW,
// LoadLibraryW and the GDI calls fail with null.

#include <windows.h>

#include <utility>

#include "UniqueHandle.h"

namespace za {

// Runs a closing call without changing the thread's last error: a wrapper
// that goes out of scope after a failed call must leave that call's reason
// for the caller to report.
template <typename CloseCall>
void KeepingLastError(CloseCall close) noexcept {
  const DWORD error = ::GetLastError();
  close();
  ::SetLastError(error);
}

// Processes, threads, tokens, events: null when absent.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::CloseHandle(handle); });
  }
};

// Files and tool-help snapshots: INVALID_HANDLE_VALUE when absent.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::CloseHandle(handle); });
  }
};

// FindFirstFileW/A searches: INVALID_HANDLE_VALUE when absent, FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::FindClose(handle); });
  }
};

struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::RegCloseKey(handle); });
  }
};

// Libraries from LoadLibraryW/ExW.
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::FreeLibrary(handle); });
  }
};

// Fonts, bitmaps, brushes, pens: the typed handle, so that no cast is needed
// to select or pass it.
template <typename Gdi = HGDIOBJ>
struct GdiObjectTraits {
  using Handle = Gdi;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::DeleteObject(handle); });
  }
};

// Device contexts from CreateCompatibleDC/CreateDCW (not from GetDC: see
// WindowDc).
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::DeleteDC(handle); });
  }
};

// Windows we created. A child window is destroyed with its parent, so the
// handle may already be dead when the owner lets go of it.
struct WindowTraits {
  using Handle = HWND;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] {
      if (::IsWindow(handle)) ::DestroyWindow(handle);
    });
  }
};

// Memory the system allocated with LocalAlloc for us (CommandLineToArgvW,
// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <typename Pointer>
struct LocalMemoryTraits {
  using Handle = Pointer;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept {
    KeepingLastError([handle] { ::LocalFree(handle); });
  }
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
    if (m_dc != nullptr) KeepingLastError([this] { ::ReleaseDC(m_window, m_dc); });
    m_window = nullptr;
    m_dc = nullptr;
  }

 private:
  HWND m_window;
  HDC m_dc;
};

}  // namespace za
