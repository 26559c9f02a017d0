// The owning handle wrapper: a valid handle is closed exactly once whether it
// is destroyed, reset, assigned over or moved, never when released, and the
// invalid value of each kind is never closed.

#include "UniqueHandle_win32.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace za {
namespace {

// Records every close, so that double closes and leaks show as counts.
std::vector<int> g_closed;

// 0 is a valid handle here and -1 the invalid one, like the file handles.
struct RecordingTraits {
  using Handle = int;
  static Handle Invalid() noexcept { return -1; }
  static void Close(Handle handle) noexcept { g_closed.push_back(handle); }
};
using Recorded = UniqueHandle<RecordingTraits>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  UniqueHandleTest() { g_closed.clear(); }
};

TEST_F(UniqueHandleTest, ClosesOnceThroughMovesResetsAndScopeEnd) {
  {
    Recorded first(0);
    EXPECT_TRUE(first.Valid());
    Recorded second(std::move(first));
    EXPECT_FALSE(first);  // the moved-from wrapper owns nothing
    EXPECT_EQ(second.Get(), 0);
    Recorded third(7);
    third = std::move(second);  // closes 7, takes 0
    EXPECT_EQ(g_closed, std::vector<int>{7});
    third.Reset(third.Get());  // same handle: stays open
    EXPECT_EQ(g_closed, std::vector<int>{7});
    EXPECT_EQ(*third.Receive(), -1);  // closes 0, ready for an out parameter
    EXPECT_EQ(g_closed, (std::vector<int>{7, 0}));
    *third.Receive() = 9;
  }
  EXPECT_EQ(g_closed, (std::vector<int>{7, 0, 9}));
}

TEST_F(UniqueHandleTest, ReleaseAndInvalidValuesCloseNothing) {
  {
    Recorded released(3);
    EXPECT_EQ(released.Release(), 3);
    EXPECT_FALSE(released.Valid());
    Recorded failedOpen(RecordingTraits::Invalid());
    EXPECT_FALSE(failedOpen);
    failedOpen.Reset();
    Recorded empty;
    EXPECT_EQ(empty.Get(), -1);
  }
  EXPECT_TRUE(g_closed.empty());
}

// A real kernel object: the handle stops being valid once the wrapper lets
// go, and a released one stays open for the caller.
TEST_F(UniqueHandleTest, KernelHandleIsClosedBySystem) {
  DWORD flags = 0;
  HANDLE raw = nullptr;
  {
    UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    raw = event.Get();
    EXPECT_NE(::GetHandleInformation(raw, &flags), 0);
  }
  EXPECT_EQ(::GetHandleInformation(raw, &flags), 0);

  // Closing on the way out of a failed call keeps that call's reason.
  {
    UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  UniqueKernelHandle kept(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(kept);
  raw = kept.Release();
  EXPECT_NE(::GetHandleInformation(raw, &flags), 0);
  ::CloseHandle(raw);
}

// Each kind keeps its own failure value: a failed search is not "valid".
TEST_F(UniqueHandleTest, FailedOpensAreInvalidForTheirKind) {
  WIN32_FIND_DATAW data{};
  const UniqueFindHandle search(::FindFirstFileW(L"Z:\\no such folder here\\*", &data));
  EXPECT_FALSE(search);
  const UniqueFileHandle file(::CreateFileW(L"Z:\\no such folder here\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(file);
  HKEY raw = nullptr;
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\no such key here", 0, KEY_READ, &raw), ERROR_SUCCESS);
  const UniqueRegKey key(raw);
  EXPECT_FALSE(key);
  const UniqueModule module(::LoadLibraryW(L"no-such-library-here.dll"));
  EXPECT_FALSE(module);
  const WindowDc screen(nullptr);
  EXPECT_TRUE(screen);
}

}  // namespace
}  // namespace za
