// The Win32 backend of the operating-system seam against the real system:
// registry views, process snapshots, modules, files and the program's own
// file.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OsServices_win32.h"
#include "misc.h"

namespace installer {
namespace {

// Each test asks the backend made by MakeWin32OsServices a question and compares its answer with
// what direct Win32 calls set up or report. The registry tests write real values through
// ScopedTestKey, which picks one registry view and deletes its key on leaving scope, and then read
// them back through the services object. They need the right to create keys under
// HKEY_LOCAL_MACHINE. File and folder tests build their own trees in the temporary folder and
// remove them at the end. UniqueName keeps the keys, folders and locks of simultaneous runs apart.
constexpr wchar_t kTestsKeyName[] = L"ZipInstallerTests";

// Owns a registry key opened or created by a test.
class TestKey {
 public:
  TestKey() = default;
  ~TestKey() {
    if (m_key != nullptr) ::RegCloseKey(m_key);
  }
  // A copy would hold the same handle, and both destructors would close it.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  HKEY Get() const { return m_key; }
  // For the out-parameter of the Win32 open and create calls. Use it on an empty object: a key
  // already held would be overwritten without being closed.
  HKEY* Receive() { return &m_key; }

  // The byte count includes the terminating NUL: "C:\App" has 6 characters, so (6 + 1) * 2 = 14
  // bytes are stored. A failed ASSERT leaves only this helper; the calling test goes on.
  void SetString(const wchar_t* name, DWORD type, const std::wstring& text) const {
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(::RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes),
              ERROR_SUCCESS);
  }
  void SetDword(const wchar_t* name, DWORD number) const {
    ASSERT_EQ(::RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
  }

 private:
  HKEY m_key = nullptr;
};

// Writes values under HKLM\Software\ZipInstallerTests\<unique> in one
// registry view and removes the key again.
class ScopedTestKey {
 public:
  // The view flag travels in the access mask and decides where the key lands. Missing parent keys
  // are created along the way. An ASSERT cannot be used in a constructor, so failure is only
  // remembered and the test has to ask Created().
  ScopedTestKey(const std::wstring& name, REGSAM view) : m_name(name), m_view(view) {
    const std::wstring path = std::wstring(L"Software\\") + kTestsKeyName + L"\\" + name;
    m_created = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                                  m_key.Receive(), nullptr) == ERROR_SUCCESS;
  }
  // Opens the parent in the view the key was created in, since the other view would not show it.
  // The unique key goes first because RegDeleteKeyW refuses a key that still has subkeys. m_key is
  // still open at this point: members are destroyed after this body, and Windows completes the
  // deletion once the last handle closes.
  ~ScopedTestKey() {
    if (!m_created) return;
    TestKey software;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | m_view, software.Receive()) !=
        ERROR_SUCCESS) {
      return;
    }
    ::RegDeleteKeyW(software.Get(), (std::wstring(kTestsKeyName) + L"\\" + m_name).c_str());
    // Fails while other runs still have keys there, which is fine.
    ::RegDeleteKeyW(software.Get(), kTestsKeyName);
  }
  ScopedTestKey(const ScopedTestKey&) = delete;
  ScopedTestKey& operator=(const ScopedTestKey&) = delete;

  bool Created() const { return m_created; }
  const TestKey& Key() const { return m_key; }

 private:
  std::wstring m_name;
  REGSAM m_view;
  TestKey m_key;
  bool m_created = false;
};

// The process id separates runs going on together, the tick count separates a later run that gets
// the same id. Two calls with one prefix can fall into the same tick, so each test passes a prefix
// of its own.
std::string UniqueName(const char* prefix) {
  return std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount());
}

// Converts character by character without a code page, so it is correct for ASCII only.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Keeps every byte, NULs included, so that a comparison also covers the stored terminator.
std::string AsText(const RegistryValue& value) { return std::string(value.Data.begin(), value.Data.end()); }

class OsServicesWin32Test : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees a services object used by
  // another.
  std::unique_ptr<OsServices> os = MakeWin32OsServices();
};

TEST_F(OsServicesWin32Test, RegistryIsReadInTheThirtyTwoBitView) {
  const std::string name = UniqueName("values");
  const std::string keyPath = "Software\\ZipInstallerTests\\" + name;
  {
    const ScopedTestKey key(Widen(name), KEY_WOW64_32KEY);
    ASSERT_TRUE(key.Created());
    key.Key().SetString(L"Text", REG_SZ, L"C:\\windows\\system32");
    key.Key().SetString(L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\system32");
    key.Key().SetString(L"Empty", REG_SZ, L"");
    key.Key().SetDword(L"Number", 42);

    const RegistryValue text = os->ReadRegistryValue(keyPath, "Text");
    EXPECT_EQ(text.Status, RegistryValue::State::rsRead);
    EXPECT_EQ(text.Type, kRegSz);
    // The path has 19 characters; the explicit length 20 takes in the literal's NUL. The value was
    // written as 40 bytes of UTF-16 and is expected back as 20 single-byte characters, terminator
    // included.
    EXPECT_EQ(AsText(text), std::string("C:\\windows\\system32", 20));

    const RegistryValue expand = os->ReadRegistryValue(keyPath, "Expand");
    EXPECT_EQ(expand.Type, kRegExpandSz);
    // The string reader accepts a leading backslash in the key path, drops the terminator and
    // leaves %SystemRoot% unexpanded.
    EXPECT_EQ(ReadRegistryString(*os, "\\" + keyPath, "Expand"), "%SystemRoot%\\system32");

    const RegistryValue number = os->ReadRegistryValue(keyPath, "Number");
    EXPECT_EQ(number.Status, RegistryValue::State::rsRead);
    EXPECT_EQ(number.Type, 4u);
    EXPECT_EQ(number.Data, (std::vector<std::uint8_t>{42, 0, 0, 0}));
    // The raw read above succeeds for any of these types; the string reader throws when the value
    // is not text.
    EXPECT_THROW(ReadRegistryString(*os, keyPath, "Number"), ERegistryError);

    // An empty text is stored with its NUL.
    const RegistryValue empty = os->ReadRegistryValue(keyPath, "Empty");
    EXPECT_EQ(empty.Status, RegistryValue::State::rsRead);
    EXPECT_EQ(empty.Data, std::vector<std::uint8_t>{0});
    EXPECT_EQ(ReadRegistryString(*os, keyPath, "Empty"), "");

    EXPECT_EQ(os->ReadRegistryValue(keyPath, "NoSuchValue").Status, RegistryValue::State::rsMissing);
    // A missing key and a missing value give the same status, so callers need not tell them apart.
    EXPECT_EQ(os->ReadRegistryValue(keyPath + "\\NoSuchKey", "Text").Status, RegistryValue::State::rsMissing);
  }
  EXPECT_EQ(os->ReadRegistryValue(keyPath, "Text").Status, RegistryValue::State::rsMissing) << "key removed";
}

// On 64-bit Windows the two views keep separate copies of HKLM\Software. The value exists, but
// only where a reader of the 32-bit view does not look.
TEST_F(OsServicesWin32Test, ValueOnlyInTheSixtyFourBitViewIsMissing) {
  const std::string name = UniqueName("view64");
  const ScopedTestKey key(Widen(name), KEY_WOW64_64KEY);
  ASSERT_TRUE(key.Created());
  key.Key().SetString(L"Text", REG_SZ, L"C:\\App");
  EXPECT_EQ(os->ReadRegistryValue("Software\\ZipInstallerTests\\" + name, "Text").Status,
            RegistryValue::State::rsMissing);
}

TEST_F(OsServicesWin32Test, SnapshotListsThisProgram) {
  ASSERT_TRUE(os->SnapshotFunctionsAvailable());
  const std::string ownName = NamePart(os->ProgramPath());
  const auto entries = os->TakeProcessSnapshot();
  ASSERT_TRUE(entries.has_value());
  const std::uint32_t ownId = ::GetCurrentProcessId();
  bool listed = false;
  for (const ProcessEntry& entry : *entries) {
    if (entry.ProcessId != ownId) continue;
    listed = true;
    EXPECT_EQ(UpperCaseAscii(NamePart(entry.ExeFile)), UpperCaseAscii(ownName)) << entry.ExeFile;
    // The system delivers the name in a fixed-size buffer; a NUL here would mean that the unused
    // rest was copied too.
    EXPECT_EQ(entry.ExeFile.find('\0'), std::string::npos);
  }
  // Without this flag the loop would pass silently if the process were not in the list.
  EXPECT_TRUE(listed);
  // The NT family reports bare names, so the name alone finds it.
  EXPECT_TRUE(IsProgramRunning(*os, ownName));
}

TEST_F(OsServicesWin32Test, ModulesOfThisProcess) {
  EXPECT_TRUE(os->IsModuleLoaded("kernel32"));
  EXPECT_TRUE(os->IsModuleLoaded("kernel32.dll"));
  EXPECT_TRUE(os->IsModuleLoaded("KERNEL32.DLL"));
  EXPECT_FALSE(os->IsModuleLoaded("zipinstaller-no-such-module"));
  // Something else in the process may have loaded the library already; then its absence cannot be
  // tested and this part is skipped. The first query must also not load the library itself, or the
  // answer would be true.
  if (::GetModuleHandleW(L"userenv.dll") == nullptr) {
    EXPECT_FALSE(os->IsModuleLoaded("userenv"));
    const HMODULE userenv = ::LoadLibraryW(L"userenv.dll");
    ASSERT_NE(userenv, nullptr);
    EXPECT_TRUE(os->IsModuleLoaded("userenv"));
    ::FreeLibrary(userenv);
  }
}

TEST_F(OsServicesWin32Test, SystemFolderExistsWithoutTrailingBackslash) {
  const std::string folder = os->SystemFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '\\');
  EXPECT_TRUE(os->FolderExists(folder));
  EXPECT_FALSE(os->FileExists(folder));
  EXPECT_EQ(GetSystemFolder(*os), folder);
}

TEST_F(OsServicesWin32Test, FileAndFolderExistence) {
  char tempFolder[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathA(MAX_PATH, tempFolder), 0u);
  // GetTempPathA returns a path that ends in a backslash, so the name is appended directly.
  const std::string folder = std::string(tempFolder) + UniqueName("zi-files");
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string file = folder + "\\locked.txt";
  {
    // Held open without sharing: it still exists.
    const HANDLE handle =
        ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(os->FileExists(file));
    EXPECT_FALSE(os->FolderExists(file));
    ::CloseHandle(handle);
  }
  EXPECT_TRUE(os->FolderExists(folder));
  EXPECT_TRUE(os->FolderExists(folder + "\\"));
  EXPECT_FALSE(os->FileExists(folder));
  EXPECT_FALSE(os->FileExists(folder + "\\missing.txt"));
  EXPECT_FALSE(os->FolderExists(folder + "\\missing"));
  ::DeleteFileA(file.c_str());
  ::RemoveDirectoryA(folder.c_str());
}

TEST_F(OsServicesWin32Test, AFolderPastTheOldPathLimitIsFound) {
  wchar_t tempFolder[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathW(MAX_PATH, tempFolder), 0u);
  const std::wstring top = std::wstring(L"\\\\?\\") + tempFolder + Widen(UniqueName("zi-long"));
  std::wstring folder = top;
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  std::vector<std::wstring> made{folder};
  // Each round adds 39 characters, a backslash and a 38-character name, until the prefixed path
  // has at least 300. Without the 4-character prefix at least 296 remain, above MAX_PATH (260).
  while (folder.size() < 300) {
    folder += L"\\a-folder-name-of-forty-characters-long";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
    made.push_back(folder);
  }
  // The installer's texts carry no "\\?\" prefix: what the registry holds.
  const std::string plain(folder.begin() + 4, folder.end());
  ASSERT_GT(plain.size(), static_cast<std::size_t>(MAX_PATH));
  EXPECT_TRUE(os->FolderExists(plain));
  EXPECT_FALSE(os->FileExists(plain));
  EXPECT_FALSE(os->FolderExists(plain + "\\missing"));
  // Deepest folder first, because RemoveDirectoryW removes only empty folders.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::RemoveDirectoryW(it->c_str());
}

TEST_F(OsServicesWin32Test, TheInstallationLockIsHeldByOneAtATime) {
  const std::string name = "Global\\" + UniqueName("zi-lock");
  std::unique_ptr<InstallationLock> first = os->TryLockInstallation(name);
  ASSERT_NE(first, nullptr);
  // Another services object stands for another run: the lock is the
  // system's, not the object's.
  const std::unique_ptr<OsServices> other = MakeWin32OsServices();
  EXPECT_EQ(other->TryLockInstallation(name), nullptr);
  EXPECT_NE(other->TryLockInstallation(name + "-other"), nullptr);
  // The lock lasts as long as the returned object; resetting the pointer is what lets the next
  // attempt succeed.
  first.reset();
  EXPECT_NE(other->TryLockInstallation(name), nullptr) << "released when its holder goes";
}

TEST_F(OsServicesWin32Test, ProgramFileIsReadable) {
  const std::string path = os->ProgramPath();
  ASSERT_GT(path.size(), 3u);
  EXPECT_FALSE(FolderPart(path).empty()) << "a full path: " << path;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  // The low half is unsigned, so a size of 2 GB or more is not sign-extended into the high half.
  const std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;

  const std::unique_ptr<za::TZAStream> stream = os->OpenProgramFile();
  EXPECT_EQ(stream->Size(), size);
  char header[2] = {};
  EXPECT_EQ(stream->Read(header, sizeof header), sizeof header);
  EXPECT_EQ(std::string(header, 2), "MZ");
  EXPECT_FALSE(os->CommandLine().empty());
}

}  // namespace
}  // namespace installer
