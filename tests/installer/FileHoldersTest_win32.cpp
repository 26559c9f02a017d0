// The Restart Manager backend on a file this test holds open itself.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "FileHolders.h"
#include "TestFiles.h"
#include "UniqueHandle_win32.h"
#include "WideText_win32.h"

namespace installer {
namespace {

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::u16string OwnProgramName() {
  const std::u16string path = za::ModuleFileNameW(nullptr);
  return path.substr(path.find_last_of(u'\\') + 1);
}

TEST(FileHoldersTest, NamesTheProgramThatHoldsAFileOpen) {
  za::test::TempFolder folder;
  const std::u16string path = folder.Join(u"held.dll");
  za::test::WriteFileText(folder.FsPath() / "held.dll", "library");
  EXPECT_TRUE(ProgramsHoldingFile(path).empty()) << "nobody holds it yet";

  const za::UniqueFileHandle held(
      ::CreateFileW(za::WidePtr(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  const std::vector<std::u16string> holders = ProgramsHoldingFile(path);
  // Wine's Restart Manager opens sessions and takes the file but lists no
  // process for it: nobody can be named there.
  if (UnderWine()) {
    EXPECT_TRUE(holders.empty());
  } else {
    EXPECT_EQ(holders, std::vector<std::u16string>{OwnProgramName()});
  }
}

TEST(FileHoldersTest, AMissingFileHasNoHolders) {
  za::test::TempFolder folder;
  EXPECT_TRUE(ProgramsHoldingFile(folder.Join(u"missing.dll")).empty());
}

}  // namespace
}  // namespace installer
