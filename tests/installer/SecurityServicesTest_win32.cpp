// The Win32 backend of the security seam against the system it runs on.
//
// The test runs go through Wine, whose logon functions are stubs:
// LogonUserA accepts any credentials and hands out a token that no other
// call accepts, and CreateProcessWithLogonW fails without setting an error.
// The tests pin down what the re-run meets there, since its error boxes are
// built from the last error each step leaves.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SecurityServices_win32.h"
#include "WideText_win32.h"
#include "miscLogon.h"

namespace installer {
namespace {

using za::FromWide;

// The NAME=value entries of a wide environment block.
std::vector<std::u16string> BlockEntries(SystemHandle block) {
  std::vector<std::u16string> entries;
  for (const auto* entry = reinterpret_cast<const char16_t*>(block); *entry != u'\0';) {
    entries.emplace_back(entry);
    entry += entries.back().size() + 1;
  }
  return entries;
}

std::u16string ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::u16string() : FromWide(path);
}

std::u16string SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::u16string() : FromWide(folder);
}

// Impersonates the process's own security context on this thread until the
// end of the scope, so the thread has a token of its own.
class ScopedSelfImpersonation {
 public:
  ScopedSelfImpersonation() : m_active(::ImpersonateSelf(SecurityImpersonation) != FALSE) {}
  ~ScopedSelfImpersonation() {
    if (m_active) ::RevertToSelf();
  }
  ScopedSelfImpersonation(const ScopedSelfImpersonation&) = delete;
  ScopedSelfImpersonation& operator=(const ScopedSelfImpersonation&) = delete;

  bool Active() const { return m_active; }

 private:
  bool m_active;
};

class SecurityServicesWin32Test : public ::testing::Test {
 protected:
  std::unique_ptr<SecurityServices> security = MakeWin32SecurityServices();
};

TEST_F(SecurityServicesWin32Test, VersionIsOfTheNtFamily) {
  const std::optional<VersionInfo> version = security->GetVersion();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->PlatformId, 2u);
  EXPECT_GE(version->MajorVersion, 5u);
  EXPECT_LE(version->MajorVersion, 10u);
  EXPECT_EQ(version->ServicePack.find('\0'), std::string::npos);
  EXPECT_LT(version->ServicePack.size(), 128u);
}

TEST_F(SecurityServicesWin32Test, TokenGroupsAreValidSidsFromTheProcessOrTheThreadToken) {
  HANDLE threadToken = nullptr;
  ASSERT_FALSE(::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken));
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN)) << "the process token is read";
  const auto processGroups = security->TokenGroupSids();
  ASSERT_TRUE(processGroups.has_value());
  ASSERT_FALSE(processGroups->empty());
  for (const std::vector<std::uint8_t>& sid : *processGroups) {
    ASSERT_GE(sid.size(), 8u);
    EXPECT_EQ(sid[0], 1) << "revision";
    auto* raw = const_cast<std::uint8_t*>(sid.data());
    EXPECT_TRUE(::IsValidSid(raw));
    EXPECT_EQ(::GetLengthSid(raw), sid.size());
  }
  // Wine runs programs as an administrator; the bytes must match the form
  // the administrator test compares against.
  EXPECT_TRUE(IsUserAdmin(*security));

  const ScopedSelfImpersonation impersonation;
  ASSERT_TRUE(impersonation.Active());
  EXPECT_EQ(security->TokenGroupSids(), processGroups) << "the thread's own token, a copy of the process's";
}

TEST_F(SecurityServicesWin32Test, ComputerNamesAndCurrentDirectoryAreTheSystems) {
  char expected[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof expected;
  ASSERT_TRUE(::GetComputerNameA(expected, &size));
  std::string ansi;
  std::u16string wide;
  ASSERT_TRUE(security->GetComputerNameA(ansi));
  ASSERT_TRUE(security->GetComputerNameW(wide));
  EXPECT_FALSE(ansi.empty());
  EXPECT_EQ(ansi, std::string(expected, size));
  EXPECT_EQ(wide, std::u16string(ansi.begin(), ansi.end())) << "computer names are ASCII";

  wchar_t directory[MAX_PATH] = {};
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, directory), 0u);
  EXPECT_EQ(security->CurrentDirectory(), FromWide(directory));
}

struct WidenCase {
  const char* label;
  std::string_view ansi;
  std::u16string_view wide;
};

class WidenSecretTest : public ::testing::TestWithParam<WidenCase> {};

// The test runs use code page 1252 (see scripts/lib/wine-ci.sh).
TEST_P(WidenSecretTest, ConvertsThroughTheAnsiCodePage) {
  ASSERT_EQ(::GetACP(), 1252u);
  const WidenCase& c = GetParam();
  const std::unique_ptr<SecurityServices> security = MakeWin32SecurityServices();
  const SecretWideText wide = security->WidenSecret(SecretText::From(c.ansi));
  EXPECT_EQ(wide.View(), c.wide) << c.label;
  EXPECT_EQ(std::u16string_view(wide.CStr()), c.wide) << c.label << ": terminated after the text";
}

INSTANTIATE_TEST_SUITE_P(SecurityServicesWin32, WidenSecretTest,
                         ::testing::Values(WidenCase{"Empty", "", u""},
                                           WidenCase{"Ascii", "Pass word1!", u"Pass word1!"},
                                           WidenCase{"Latin", "caf\xe9", u"caf\u00e9"},
                                           WidenCase{"EuroSignByte", "\x80-\xff", u"\u20ac-\u00ff"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(SecurityServicesWin32Test, SystemErrorTextIsAsWrittenOrEmpty) {
  const std::string denied = security->SystemErrorText(ERROR_ACCESS_DENIED);
  ASSERT_GE(denied.size(), 2u);
  EXPECT_EQ(denied.substr(denied.size() - 2), "\r\n") << "the caller trims";
  EXPECT_FALSE(security->SystemErrorText(ERROR_CALL_NOT_IMPLEMENTED).empty());
  EXPECT_EQ(security->SystemErrorText(0xDEADBEEF), "");
}

// CheckLogon's path under Wine: the logon step succeeds for anyone, and the
// environment step is where a wrong password surfaces, as an invalid handle.
TEST_F(SecurityServicesWin32Test, WineLogonStubTokenFailsTheEnvironmentStep) {
  SystemHandle token = 0;
  ASSERT_TRUE(security->LogonUserA("no-such-user", "", SecretText::From("wrong"), token));
  EXPECT_NE(token, 0u);

  SystemHandle environment = 0;
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(security->CreateEnvironmentBlock(token, environment));
  EXPECT_EQ(environment, 0u);
  EXPECT_EQ(security->LastError(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(security->SystemErrorText(security->LastError()).empty());
  security->CloseHandle(token);

  std::uint32_t exitCode = 99;
  EXPECT_FALSE(security->GetExitCodeProcess(0, exitCode));
  EXPECT_EQ(security->LastError(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(exitCode, 99u);
}

// userenv.dll comes from the system folder on first use and goes with the
// services object; the block inherits this process's environment, as wide
// text.
TEST(SecurityServicesWin32EnvironmentTest, BlockWithoutTokenInheritsThisProcess) {
  const bool loadedBefore = ::GetModuleHandleW(L"userenv.dll") != nullptr;
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ZI_SECURITY_TEST", L"inherited \u00e9"));
  {
    const std::unique_ptr<SecurityServices> security = MakeWin32SecurityServices();
    SystemHandle environment = 0;
    ASSERT_TRUE(security->CreateEnvironmentBlock(0, environment));
    ASSERT_NE(environment, 0u);
    const std::vector<std::u16string> entries = BlockEntries(environment);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), u"ZI_SECURITY_TEST=inherited \u00e9"), 1)
        << "this process's variable, in " << entries.size() << " entries";
    security->DestroyEnvironmentBlock(environment);

    const HMODULE userenv = ::GetModuleHandleW(L"userenv.dll");
    ASSERT_NE(userenv, nullptr);
    EXPECT_EQ(ModulePath(userenv), SystemFolder() + u"\\userenv.dll");
  }
  ::SetEnvironmentVariableW(L"ZI_SECURITY_TEST", nullptr);
  if (!loadedBefore) {
    EXPECT_EQ(::GetModuleHandleW(L"userenv.dll"), nullptr) << "released with the object";
  }
}

// Wine's CreateProcessWithLogonW returns FALSE and leaves the last error as it
// was; the backend clears a stale error first and reports "not implemented".
TEST_F(SecurityServicesWin32Test, CreateProcessWithLogonFailsWithAReasonUnderWine) {
  SystemHandle environment = 0;
  ASSERT_TRUE(security->CreateEnvironmentBlock(0, environment));
  const SecretWideText password = security->WidenSecret(SecretText::From("wrong"));
  LogonProcessStart start;
  start.UserName = u"no-such-user";
  start.Domain = u"WORKGROUP";
  start.Password = &password;
  start.CommandLine = u"cmd.exe /c exit 7";
  start.Environment = environment;
  StartedProcess started;

  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(security->CreateProcessWithLogon(start, started));
  EXPECT_EQ(security->LastError(), static_cast<std::uint32_t>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(started.Process, 0u);
  EXPECT_EQ(started.Thread, 0u);
  security->DestroyEnvironmentBlock(environment);
}

TEST_F(SecurityServicesWin32Test, WaitsForAProcessAndReadsItsExitCode) {
  std::wstring commandLine = L"\"" + std::wstring(za::WidePtr(SystemFolder())) + L"\\cmd.exe\" /c exit 7";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
  const auto processHandle = reinterpret_cast<SystemHandle>(process.hProcess);
  security->WaitForProcess(processHandle);
  std::uint32_t exitCode = 0;
  EXPECT_TRUE(security->GetExitCodeProcess(processHandle, exitCode));
  EXPECT_EQ(exitCode, 7u);
  security->CloseHandle(reinterpret_cast<SystemHandle>(process.hThread));
  security->CloseHandle(processHandle);
}

TEST_F(SecurityServicesWin32Test, RunAsStartsTheProgramAndHandsBackItsProcess) {
  // Wine shows no consent prompt: "runas" starts the program at once.
  SystemHandle process = 0;
  ASSERT_TRUE(security->ShellExecuteRunAs(SystemFolder() + u"\\cmd.exe", u"/c exit 7", process));
  security->WaitForProcess(process);
  std::uint32_t exitCode = 0;
  EXPECT_TRUE(security->GetExitCodeProcess(process, exitCode));
  EXPECT_EQ(exitCode, 7u);
  security->CloseHandle(process);

  EXPECT_FALSE(security->ShellExecuteRunAs(u"Z:\\no\\such\\program.exe", u"", process));
  EXPECT_NE(security->LastError(), 0u);
  EXPECT_NE(security->LastError(), kErrorCancelled);
}

TEST_F(SecurityServicesWin32Test, TheWindowAnswersWhileItWaitsForTheCopy) {
  // A window of this thread, as the main window is while the copy runs.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"waiting", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The copy: a helper program beside this one that sleeps for 1.5 s.
  const std::u16string self = ModulePath(nullptr);
  const std::u16string sleeper = self.substr(0, self.find_last_of(u'\\') + 1) + u"test_sleeper.exe";
  SystemHandle process = 0;
  ASSERT_TRUE(security->ShellExecuteRunAs(sleeper, u"1500", process));

  // What the system does to tell a hung window: a message sent from
  // elsewhere must be answered within a second.
  bool answered = false;
  DWORD answeredAfter = 0;
  std::thread asker([&] {
    ::Sleep(300);
    const DWORD before = ::GetTickCount();
    DWORD_PTR result = 0;
    answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
    answeredAfter = ::GetTickCount() - before;
  });
  const DWORD waitStart = ::GetTickCount();
  security->WaitForProcess(process);
  const DWORD waited = ::GetTickCount() - waitStart;
  asker.join();
  EXPECT_TRUE(answered);
  EXPECT_LT(answeredAfter, 1000u);
  EXPECT_GE(waited, 1000u) << "the wait ended before the copy";
  std::uint32_t exitCode = 1;
  EXPECT_TRUE(security->GetExitCodeProcess(process, exitCode));
  EXPECT_EQ(exitCode, 0u);
  security->CloseHandle(process);
  ::DestroyWindow(window);
}

TEST_F(SecurityServicesWin32Test, UserAccountControlIsOnOnlyWhereEnableLuaSaysSo) {
  constexpr wchar_t kPolicies[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicies, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  DWORD saved = 0;
  DWORD savedSize = sizeof saved;
  const bool hadValue = ::RegQueryValueExW(key, L"EnableLUA", nullptr, nullptr, reinterpret_cast<BYTE*>(&saved),
                                           &savedSize) == ERROR_SUCCESS;
  const auto setValue = [&](DWORD value) {
    ::RegSetValueExW(key, L"EnableLUA", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  };
  ::RegDeleteValueW(key, L"EnableLUA");
  EXPECT_FALSE(security->UserAccountControlEnabled()) << "no value: switched off, or before Vista";
  setValue(1);
  EXPECT_TRUE(security->UserAccountControlEnabled());
  setValue(0);
  EXPECT_FALSE(security->UserAccountControlEnabled());
  const wchar_t text[] = L"1";
  ::RegSetValueExW(key, L"EnableLUA", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  EXPECT_FALSE(security->UserAccountControlEnabled()) << "only a number counts";
  if (hadValue) {
    setValue(saved);
  } else {
    ::RegDeleteValueW(key, L"EnableLUA");
  }
  ::RegCloseKey(key);
}

TEST_F(SecurityServicesWin32Test, OwnProgramPathIsTheModulesWidePath) {
  EXPECT_EQ(security->OwnProgramPath(), ModulePath(nullptr));
}

}  // namespace
}  // namespace installer
