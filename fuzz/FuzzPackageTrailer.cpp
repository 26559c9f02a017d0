// Takes arbitrary bytes as a whole package file. First the package readers
// (ReadProgramLayout, ReadPackageTrailer) are called on it and what they
// give is checked against their promises: an intact trailer lies inside the
// file behind the program image, its counts and texts keep their limits,
// and a refused one gives nothing. Then the main window's workflow runs on
// headless controls and an operating system made of rules: it loads the
// package (which never raises: a trailer that does not fit is "damaged"),
// logs it, runs the Check step (watched programs and libraries, registry
// lookups) and, when every required target was found, installs: a worker
// cuts each target's archive out of the package as the installer does and
// tests it in memory instead of writing files.
//
// Expected outcomes: a damaged package or a refused signature, registry
// values that are not text (the error box), archives the engine refuses
// (FuzzOutcome.h). Anything else is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuzzOutcome.h"
#include "HeadlessWindow.h"
#include "InstallLog.h"
#include "MemoryLogFile.h"
#include "OsServices.h"
#include "ZAStream.h"
#include "ZAUserInteraction.h"
#include "ZipArchiver.h"
#include "main.h"
#include "mainprocess.h"
#include "misc.h"
#include "myRecord.h"

namespace {

using za::fuzz::Require;
using namespace installer;

constexpr std::int64_t kFileLimit = std::int64_t{1} << 31;

// An operating system whose answers follow from the questions, so that the
// input (the texts of the trailer) decides which branch each check takes.
class RuleOsServices final : public OsServices {
 public:
  explicit RuleOsServices(const std::vector<std::uint8_t>& programBytes) : m_programBytes(programBytes) {}

  std::string ProgramPath() override { return "C:\\Downloads\\Setup.exe"; }
  std::string CommandLine() override { return "\"C:\\Downloads\\Setup.exe\""; }
  std::unique_ptr<za::TZAStream> OpenProgramFile() override {
    return std::make_unique<za::TZAMemoryStream>(m_programBytes);
  }
  // The file's last byte picks the answer, so that a signed package takes
  // each of the loader's ways: verified, untrusted, distrusted, broken, and
  // a status nobody classified.
  SignatureCheck CheckProgramSignature() override {
    static constexpr std::uint32_t kStatuses[] = {0, 0x800B0109, 0x800B0111, 0x80096010, 0x12345678};
    const std::uint8_t pick = m_programBytes.empty() ? 0 : m_programBytes.back();
    const std::uint32_t status = kStatuses[pick % std::size(kStatuses)];
    return {ClassifySignatureStatus(status), status, pick % 2 == 0 ? u"Fuzz Signer" : u"", u"Reason\r\n"};
  }
  // The first character of the value name picks the outcome; a text value
  // holds the rest of the name, so that the trailer also decides whether it
  // names a file or a folder.
  RegistryValue ReadRegistryValue(const std::string&, const std::string& valueName) override {
    RegistryValue value;
    if (valueName.empty()) return value;
    const std::string rest = valueName.substr(1);
    switch (static_cast<unsigned char>(valueName[0]) % 6) {
      case 0:
        break;
      case 1:
        value.Status = RegistryValue::State::rsSizeUnknown;
        break;
      case 2:
        value.Status = RegistryValue::State::rsDataUnreadable;
        break;
      case 3:
      case 4:
        value.Status = RegistryValue::State::rsRead;
        value.Type = valueName[0] % 2 == 0 ? kRegSz : kRegExpandSz;
        value.Data.assign(rest.begin(), rest.end());
        break;
      default:
        value.Status = RegistryValue::State::rsRead;
        value.Type = 4;  // REG_DWORD
        value.Data.assign(4, 1);
        break;
    }
    return value;
  }
  bool FileExists(const std::string& path) override {
    const std::string lower = LowerCaseAscii(path);
    return lower.ends_with(".exe") || lower.ends_with(".dll");
  }
  bool FolderExists(const std::string& path) override {
    return path.find('\\') != std::string::npos && path.find('*') == std::string::npos;
  }
  std::string SystemFolder() override { return "C:\\WINDOWS\\system32"; }
  bool SnapshotFunctionsAvailable() override { return true; }
  std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot() override {
    return std::vector<ProcessEntry>{{4, "System"}, {100, "C:\\Program Files\\App\\Running.exe"}, {101, "Busy.exe"}};
  }
  bool IsModuleLoaded(const std::string& name) override { return LowerCaseAscii(name) == "loaded.dll"; }
  std::unique_ptr<InstallationLock> TryLockInstallation(const std::string&) override {
    return std::make_unique<InstallationLock>();
  }
  void Sleep(std::uint32_t) override {}
  void ShowMessageBox(const std::string&, const std::string&, MessageBoxIcon) override { ++MessageBoxes; }

  int MessageBoxes = 0;

 private:
  const std::vector<std::uint8_t>& m_programBytes;
};

// Tests every target's archive where the installer would extract it.
class ArchiveTestWorker final : public InstallationWorker {
 public:
  explicit ArchiveTestWorker(const InstallationJob& job) : m_job(job), m_installer(job) {}

  void Start() override {
    const std::size_t count = std::min(m_job.DestinationFolders.size(), m_job.TargetRecords.size());
    for (std::size_t t = 0; t < count && m_succeeded; ++t) {
      if (m_job.DestinationFolders[t].empty()) continue;
      std::unique_ptr<za::TZAStream> archive = m_installer.LoadArchiveSlice(t);
      m_succeeded = archive != nullptr && TestArchive(*archive);
    }
    OnInstallationDone(*this);
  }
  bool Succeeded() const override { return m_succeeded; }

 private:
  static bool TestArchive(za::TZAStream& archive) {
    za::TZipArchiver archiver;
    za::TZANoInteraction noOne;
    archiver.UserInteraction = &noOne;
    bool failed = false;
    archiver.OnProcessFileFailure = [&](za::TZAComponent*, const std::u16string&, za::TZAProcessOperation, std::int32_t,
                                        std::int32_t, const std::u16string&, za::TZAAction& action) {
      failed = true;
      action = za::TZAAction::fxaIgnore;
    };
    const bool ran = za::fuzz::RunExpectingDamage([&] {
      archiver.OpenArchiveStream(archive, false);
      archiver.FileMasks().Add(u"*.*");
      archiver.TestMatchingFiles();
    });
    return ran && !failed;
  }

  InstallationJob m_job;
  TInstaller m_installer;
  bool m_succeeded = true;
};

bool SameContents(const PackageContents& a, const PackageContents& b) {
  return a.DescriptionLines == b.DescriptionLines && a.WatchedModules == b.WatchedModules &&
         std::equal(a.TargetRecords.begin(), a.TargetRecords.end(), b.TargetRecords.begin(), b.TargetRecords.end(),
                    [](const TargetRecord& x, const TargetRecord& y) { return x.Bytes() == y.Bytes(); });
}

void CheckReaders(const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  za::TZAMemoryStream file(bytes);
  const ProgramLayout layout = ReadProgramLayout(file);
  Require(layout.ImageEnd >= 0 && layout.ImageEnd <= size, "the program image ends inside the file");
  Require(layout.ImageEnd > 0 || !layout.Certificates, "only valid headers give a security entry");

  const TrailerResult trailer = ReadPackageTrailer(file);
  const PackageContents& contents = trailer.Contents;
  if (trailer.Damage != TrailerDamage::tdNone) {
    Require(trailer.PackageEnd == 0 && contents.DescriptionLines.empty() && contents.WatchedModules.empty() &&
                contents.TargetRecords.empty(),
            "a refused trailer gives nothing");
    return;
  }
  Require(size < kFileLimit, "an intact package is below 2^31 bytes");
  if (trailer.Certificates) {
    const CertificateTable& table = *trailer.Certificates;
    Require(
        layout.Certificates && layout.Certificates->Offset == table.Offset && layout.Certificates->Size == table.Size,
        "the certificate table is the security entry's");
    Require(table.Size > 0 && table.Offset >= layout.ImageEnd && table.Offset + table.Size == size,
            "the certificate table lies behind the image and ends the file");
    Require(trailer.PackageEnd <= table.Offset && table.Offset - trailer.PackageEnd <= 7,
            "a signed package ends at most 7 bytes of padding in front of its table");
  } else {
    Require(trailer.PackageEnd == size, "an unsigned package is the whole file");
  }
  const auto m = static_cast<std::int64_t>(contents.TargetRecords.size());
  const auto n = static_cast<std::int64_t>(contents.WatchedModules.size());
  Require(trailer.TrailerStart >= layout.ImageEnd, "the trailer begins behind the program image");
  Require(trailer.PackageEnd - trailer.TrailerStart >=
              12 + m * static_cast<std::int64_t>(kTargetRecordSize) + n * static_cast<std::int64_t>(kWatchedEntrySize),
          "the records, the entries and the three counts fit between the trailer's start and the package's end");
  for (const std::string& entry : contents.WatchedModules)
    Require(entry.size() <= kMaxWatchedNameLength, "a watched name has at most 127 bytes");
  std::int64_t files = 0;
  for (const TargetRecord& record : contents.TargetRecords) {
    Require(record.FileCount() >= 0, "a file count is not negative");
    files += record.FileCount();
  }
  Require(files < kFileLimit, "the file counts add up to less than 2^31");
  for (const std::string& line : contents.DescriptionLines)
    Require(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "a description line has no break");

  // The package's own bytes, read as a file of their own, give the same.
  za::TZASliceStream own(file, 0, trailer.PackageEnd);
  const TrailerResult again = ParsePackageTrailer(own, layout.ImageEnd);
  Require(again.Damage == TrailerDamage::tdNone && again.TrailerStart == trailer.TrailerStart &&
              SameContents(again.Contents, contents),
          "the package's own bytes hold the same trailer");
}

void RunWindow(const std::vector<std::uint8_t>& bytes) {
  ArchiveErrorCode = 0;
  RuleOsServices os(bytes);
  std::vector<std::string> logLines;
  InstallLog log(std::make_unique<testing::MemoryLogFile>(logLines), 1);
  testing::HeadlessForm2 window;
  RunOptions options;
  options.Log = &log;
  TForm2 form(
      window.Controls(), os, {}, [](const InstallationJob& job) { return std::make_unique<ArchiveTestWorker>(job); },
      {}, options);
  form.FormActivate();
  Require(form.PackageLoaded() != form.PackageDamaged() && os.MessageBoxes == 0,
          "loading a package ends in a loaded or a damaged package, never in an error");
  if (!form.PackageLoaded()) return;
  Require(form.DestinationFolders().size() == form.TargetCount() && form.TargetRecords().size() == form.TargetCount(),
          "every target has a destination slot");

  form.BitBtnInstallClick();
  if (form.LastCheck() != CheckResult::crDetected) return;
  form.BitBtnInstallClick();
  window.Form.RunPosted();
  Require(form.InstallationStarted(), "a detected package starts its installation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  CheckReaders(bytes);
  RunWindow(bytes);
  return 0;
}
