#pragma once
// The operating-system services the installer's logic uses, behind one seam:
// the Win32 backend (OsServices_win32.cpp) in the product, test doubles in
// the tests. Every text is ANSI in the system code page, as the installer
// keeps its texts, except the signature check's (see PackageSignature.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PackageSignature.h"
#include "ZAStream.h"

namespace installer {

// One process of a process snapshot: its identifier and its executable file
// text (bare name on the NT family, a full path on the 95 family).
struct ProcessEntry {
  std::uint32_t ProcessId = 0;
  std::string ExeFile;
};

// The outcome of reading one value under HKEY_LOCAL_MACHINE.
struct RegistryValue {
  enum class State {
    rsMissing,         // no such key, key not readable, or no such value
    rsSizeUnknown,     // the value exists but its size cannot be read
    rsDataUnreadable,  // the size was read but the data could not be
    rsRead,            // Type and Data hold the value (Data empty for size 0)
  };
  State Status = State::rsMissing;
  std::uint32_t Type = 0;          // REG_SZ 1, REG_EXPAND_SZ 2, REG_DWORD 4, ...
  std::vector<std::uint8_t> Data;  // the bytes as stored
};

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;

enum class MessageBoxIcon { mbStop, mbInformation, mbWarning };

// A lock held by this process; released when destroyed (also when the
// process ends, however it ends).
class InstallationLock {
 public:
  virtual ~InstallationLock() = default;
};

class OsServices {
 public:
  virtual ~OsServices() = default;

  // The full path under which the platform started this program.
  virtual std::string ProgramPath() = 0;
  // The command line as the platform gives it (GetCommandLineA).
  virtual std::string CommandLine() = 0;
  // Opens the program's own file read-only, sharing read and write. Raises
  // za::EFOpenError ("Cannot open file "<path>". <reason>") on failure.
  virtual std::unique_ptr<za::TZAStream> OpenProgramFile() = 0;
  // Has the system verify the Authenticode signature of the program's own
  // file (the digest of the signed bytes, the signer's chain; revocation is
  // not checked, nothing is shown). Never raises: a check that cannot run is
  // a broken one, with the reason it could not.
  virtual SignatureCheck CheckProgramSignature() = 0;

  // Reads a value under HKEY_LOCAL_MACHINE with read access, in the registry
  // view a 32-bit program sees. `keyPath` has no leading backslash.
  virtual RegistryValue ReadRegistryValue(const std::string& keyPath, const std::string& valueName) = 0;
  // True for an existing file (not a folder), also a locked one.
  virtual bool FileExists(const std::string& path) = 0;
  // True for an existing folder.
  virtual bool FolderExists(const std::string& path) = 0;
  // The system folder as GetSystemDirectoryA reports it (no trailing
  // backslash).
  virtual std::string SystemFolder() = 0;

  // True when the process-snapshot functions were found (looked up once).
  virtual bool SnapshotFunctionsAvailable() = 0;
  // Takes one snapshot (flags 15, process 0) and gives its process entries
  // in order; nullopt when no snapshot handle was obtained.
  virtual std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot() = 0;
  // True when GetModuleHandleA finds `name` in this process.
  virtual bool IsModuleLoaded(const std::string& name) = 0;

  // Takes the system-wide lock `name` (a named mutex in the global
  // namespace); null when another process holds it, or holds it under an
  // account whose lock this one may not open.
  virtual std::unique_ptr<InstallationLock> TryLockInstallation(const std::string& name) = 0;

  // The folder where an installation announces its journal, so that the
  // next start of any package finishes what a crash left: one every
  // account may write to. Empty when there is none.
  virtual std::u16string RecoveryFolder() { return {}; }

  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // A modal message box with an OK button, owned by the active window.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon) = 0;
};

}  // namespace installer
