#pragma once
// An operating system made of tables, for the installer's logic in tests:
// a registry of HKEY_LOCAL_MACHINE values, sets of files and folders, a
// process list, loaded modules, a program file in memory, and a log of the
// sleeps and message boxes.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "OsServices.h"
#include "WideClasses.h"

namespace installer::testing {

class FakeOsServices final : public OsServices {
 public:
  struct MessageBoxCall {
    std::string Caption;
    std::string Text;
    MessageBoxIcon Icon;
  };

  // --- tables the test fills ---
  std::string Path = "C:\\Downloads\\Setup.exe";
  std::string Line = "\"C:\\Downloads\\Setup.exe\"";
  std::vector<std::uint8_t> ProgramBytes;
  bool ProgramFileOpens = true;
  // Key path (as looked up, without the leading backslash) and value name.
  std::map<std::pair<std::string, std::string>, RegistryValue> Registry;
  std::set<std::string> Files;
  std::set<std::string> Folders;
  std::string System = "C:\\WINDOWS\\system32";
  // Where journals are announced; empty: nowhere.
  std::u16string Recovery;
  bool SnapshotsAvailable = true;
  // Each snapshot call takes the next element; the last one repeats.
  // nullopt stands for an invalid snapshot handle.
  std::vector<std::optional<std::vector<ProcessEntry>>> Snapshots{std::vector<ProcessEntry>{}};
  bool SnapshotThrows = false;          // every snapshot call raises std::runtime_error
  std::set<std::string> LoadedModules;  // names as GetModuleHandleA would accept them
  // What the signature check of the program file answers.
  SignatureCheck Signature{SignatureCheck::Result::scVerified, 0, u"Test Signer", u"Success.\r\n"};
  // Names of the installation locks that other processes hold.
  std::set<std::string> HeldLocks;

  // --- what the code under test did ---
  std::vector<std::uint32_t> Sleeps;
  std::vector<MessageBoxCall> MessageBoxes;
  std::vector<std::pair<std::string, std::string>> RegistryReads;
  int SnapshotCalls = 0;
  std::vector<std::string> ModuleQueries;
  int SignatureChecks = 0;
  std::vector<std::string> LockRequests;

  void SetString(const std::string& key, const std::string& value, const std::string& text,
                 std::uint32_t type = kRegSz) {
    RegistryValue v;
    v.Status = RegistryValue::State::rsRead;
    v.Type = type;
    v.Data.assign(text.begin(), text.end());
    v.Data.push_back(0);
    Registry[{key, value}] = v;
  }

  std::string ProgramPath() override { return Path; }
  std::string CommandLine() override { return Line; }
  std::unique_ptr<za::TZAStream> OpenProgramFile() override {
    if (!ProgramFileOpens) {
      throw za::EFOpenError("Cannot open file \"" + Path + "\". The system cannot find the file specified");
    }
    return std::make_unique<za::TZAMemoryStream>(ProgramBytes);
  }
  SignatureCheck CheckProgramSignature() override {
    ++SignatureChecks;
    return Signature;
  }
  RegistryValue ReadRegistryValue(const std::string& keyPath, const std::string& valueName) override {
    RegistryReads.emplace_back(keyPath, valueName);
    auto it = Registry.find({keyPath, valueName});
    return it == Registry.end() ? RegistryValue{} : it->second;
  }
  bool FileExists(const std::string& path) override { return Files.count(path) != 0; }
  bool FolderExists(const std::string& path) override { return Folders.count(path) != 0; }
  std::string SystemFolder() override { return System; }
  std::u16string RecoveryFolder() override { return Recovery; }
  bool SnapshotFunctionsAvailable() override { return SnapshotsAvailable; }
  std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot() override {
    std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(SnapshotCalls), Snapshots.size() - 1);
    ++SnapshotCalls;
    if (SnapshotThrows) throw std::runtime_error("snapshot failed");
    return Snapshots[i];
  }
  bool IsModuleLoaded(const std::string& name) override {
    ModuleQueries.push_back(name);
    return LoadedModules.count(name) != 0;
  }
  std::unique_ptr<InstallationLock> TryLockInstallation(const std::string& name) override {
    LockRequests.push_back(name);
    if (HeldLocks.count(name) != 0) return nullptr;
    return std::make_unique<InstallationLock>();
  }
  void Sleep(std::uint32_t milliseconds) override { Sleeps.push_back(milliseconds); }
  void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon) override {
    MessageBoxes.push_back({caption, text, icon});
  }
};

}  // namespace installer::testing
