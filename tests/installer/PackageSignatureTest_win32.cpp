// The Win32 signature check against the real system, on files that carry no
// signature: this unsigned test program, a file that is no program, and a
// file that is not there. Signed packages, intact and changed, are checked
// by the end-to-end scenarios signed-*, which sign them first.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "OsServices_win32.h"
#include "PackageSignature_win32.h"
#include "TestFiles.h"
#include "WideText_win32.h"

namespace installer {
namespace {

constexpr std::uint32_t kNoSignature = 0x800B0100;  // TRUST_E_NOSIGNATURE

TEST(CheckFileSignatureTest, UnsignedProgramHasNoSignature) {
  const SignatureCheck check = CheckFileSignature(za::ModuleFileNameW(nullptr));
  EXPECT_EQ(check.Status, kNoSignature);
  EXPECT_EQ(check.Outcome, SignatureCheck::Result::scBroken);
  EXPECT_TRUE(check.Signer.empty());
  // Windows and Wine both have a text for this code.
  EXPECT_FALSE(check.Reason.empty());
}

TEST(CheckFileSignatureTest, TheSeamChecksTheProgramsOwnFile) {
  const std::unique_ptr<OsServices> os = MakeWin32OsServices();
  const SignatureCheck check = os->CheckProgramSignature();
  EXPECT_EQ(check.Status, kNoSignature);
  EXPECT_EQ(check.Outcome, SignatureCheck::Result::scBroken);
}

TEST(CheckFileSignatureTest, NoProgramOrNoFileIsNeverTrusted) {
  const za::test::TempFolder folder;
  za::test::WriteFileText(folder.FsPath() / "notes.txt", "not a program\r\n");
  for (const char16_t* name : {u"notes.txt", u"missing.exe"}) {
    const SignatureCheck check = CheckFileSignature(folder.Join(name));
    EXPECT_NE(check.Status, 0u) << (name[0] == u'n' ? "notes.txt" : "missing.exe");
    EXPECT_EQ(check.Outcome, SignatureCheck::Result::scBroken);
    EXPECT_TRUE(check.Signer.empty());
  }
}

}  // namespace
}  // namespace installer
