// zapack inspect: the trailer read as the installer reads it, printed as
// JSON, and every archive tested.

#include "ZaPackInspect.h"

#include <nlohmann/json.hpp>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAExcept.h"
#include "ZaPackText.h"
#include "ZipArchiver.h"

namespace za::pack {

namespace {

using Json = nlohmann::ordered_json;

// An engine message (ANSI text, sometimes with a line break) as one UTF-8 line.
std::string OneLine(const std::u16string& text) {
  // Drops each CR and turns each LF into a space, so "a\r\nb" becomes "a b" and the message keeps
  // to one line.
  std::u16string line;
  for (char16_t c : text) {
    if (c == u'\r') continue;
    line.push_back(c == u'\n' ? u' ' : c);
  }
  return Utf16ToUtf8(line);
}

std::string EngineMessage(const std::exception& e) { return OneLine(za::AnsiToWide(e.what())); }

bool IsFolderEntry(const za::TDirItem& entry) {
  // Either sign is enough: the directory attribute, or a trailing slash in the name for entries
  // that lack the attribute.
  return (entry.ExternalAttr & za::kAttrDirectory) != 0 || (!entry.EntryName.empty() && entry.EntryName.back() == u'/');
}

}  // namespace

// Ok is set only after the last check, so each early return and each exception leaves the test
// failed, with the reason in Error.
ArchiveTest TestTargetArchive(za::TZAStream& file, const installer::TargetRecord& record) {
  ArchiveTest test;
  const std::int64_t offset = record.ArchiveOffset();
  const std::int64_t size = record.ArchiveSize();
  const std::int64_t fileSize = file.Size();
  // The order matters: once offset is known to be within the file, fileSize - offset cannot be
  // negative, and offset + size, which could overflow for a damaged record, is never formed. In a
  // file of 1000 bytes, offset 900 with size 200 is refused because only 100 bytes remain.
  if (offset < 0 || size < 0 || offset > fileSize || size > fileSize - offset) {
    test.Error = "the archive (" + std::to_string(size) + " bytes at " + std::to_string(offset) +
                 ") does not lie inside the file";
    return test;
  }
  try {
    // Gives the engine a stream of this archive alone, without the program in front of it or the
    // trailer behind it.
    za::TZASliceStream slice(file, offset, size);
    za::TZANoInteraction nobody;
    za::TZipArchiver archiver;  // after the slice: closed before the slice goes
    archiver.UserInteraction = &nobody;
    archiver.FileMasks().Add(u"*.*");
    int failures = 0;
    // Ignoring a failure lets the run go on to the remaining items, so one pass counts all the
    // failures it is told of. Only the first one's text is kept.
    archiver.OnProcessFileFailure = [&](za::TZAComponent*, const std::u16string& name, za::TZAProcessOperation,
                                        std::int32_t, std::int32_t, const std::u16string& message,
                                        za::TZAAction& action) {
      if (failures++ == 0) test.Error = OneLine(name) + ": " + OneLine(message);
      action = za::TZAAction::fxaIgnore;
    };
    archiver.OpenArchiveStream(slice, false);
    // A directory that had to be rebuilt counts as a failure at once, even if the items themselves
    // could still be read.
    if (archiver.DirManager()->Rebuilt) {
      test.Error = "the central directory is damaged";
      return test;
    }
    const za::TZADirArray& entries = archiver.DirManager()->Entries;
    // Copied because the comparison below comes after the archive is closed, when the entries are
    // gone.
    const std::int32_t entryCount = entries.EntryCount();
    for (std::int32_t i = 0; i < entryCount; ++i)
      if (!IsFolderEntry(entries.EntryAt(i))) ++test.Files;
    archiver.TestMatchingFiles();
    test.Items = archiver.ProcessedCount();
    archiver.CloseArchiveStream();  // the entries are gone from here on
    // Error already holds the first failure, so three failures add "(and 2 more failures)".
    if (failures > 1) test.Error += " (and " + std::to_string(failures - 1) + " more failures)";
    if (failures > 0) return test;
    // Catches items passed over without a failure, for instance by the mask: 11 tested out of 12
    // gives "1 of 12 items were not tested".
    if (test.Items != entryCount) {
      test.Error =
          std::to_string(entryCount - test.Items) + " of " + std::to_string(entryCount) + " items were not tested";
      return test;
    }
    // Only files are compared here, because the record's count leaves folders out, while Items
    // above covers both.
    if (test.Files != record.FileCount()) {
      test.Error = "the archive holds " + std::to_string(test.Files) + " files, the record's FileCount says " +
                   std::to_string(record.FileCount());
      return test;
    }
    test.Ok = true;
  } catch (const std::exception& e) {
    // Replaces the text of any item failure noted before the exception.
    test.Error = EngineMessage(e);
  }
  return test;
}

// A package that cannot be opened, or whose trailer is damaged, gives an error on err and no JSON.
// Past that point the report is written even when archives fail, and the result is 0 only if all
// of them pass.
int InspectPackage(const std::u16string& path, const std::string& shown, unsigned codePage, std::ostream& out,
                   std::ostream& err) {
  std::unique_ptr<za::TWideFileStream> file;
  try {
    file = std::make_unique<za::TWideFileStream>(path, za::fmOpenRead | za::fmShareDenyWrite);
  } catch (const std::exception& e) {
    err << "zapack: " << Quoted(shown) << " cannot be read: " << EngineMessage(e) << "\n";
    return 1;
  }
  installer::TrailerResult trailer;
  installer::ProgramLayout layout;
  try {
    // Read as well as the trailer, because the report needs the image end and the certificate
    // table message below needs both positions.
    layout = installer::ReadProgramLayout(*file);
    trailer = installer::ReadPackageTrailer(*file);
  } catch (const std::exception& e) {
    err << "zapack: " << Quoted(shown) << " cannot be read: " << EngineMessage(e) << "\n";
    return 1;
  }
  if (trailer.Damage != installer::TrailerDamage::tdNone) {
    err << "zapack: " << shown << ": " << installer::TrailerDamageText(trailer.Damage);
    if (trailer.Damage == installer::TrailerDamage::tdBadCertificateTable && layout.Certificates)
      err << " The security entry gives " << layout.Certificates->Size << " bytes at " << layout.Certificates->Offset
          << "; the program image ends at " << layout.ImageEnd << ", the file at " << file->Size() << ".";
    err << "\n";
    return 1;
  }

  // Texts in the trailer are bytes in the given code page, while the JSON library raises an error
  // when it dumps a string that is not valid UTF-8. Each of them is therefore decoded first.
  const auto text = [codePage](const std::string& bytes) { return DecodeText(bytes, codePage); };
  Json report;
  report["package"] = shown;
  report["size"] = file->Size();
  report["imageEnd"] = layout.ImageEnd;
  if (trailer.Certificates) {
    report["signature"] = {
        {"certificateTable", {{"offset", trailer.Certificates->Offset}, {"size", trailer.Certificates->Size}}},
        {"trailerEnd", trailer.PackageEnd}};
  } else {
    // An unsigned package gets an explicit null, so the key is present in each report.
    report["signature"] = nullptr;
  }
  report["codePage"] = codePage;
  Json description = Json::array();
  for (const std::string& line : trailer.Contents.DescriptionLines) description.push_back(text(line));
  report["description"] = description;
  Json watched = Json::array();
  for (const std::string& name : trailer.Contents.WatchedModules) watched.push_back(text(name));
  report["watched"] = watched;

  // The archives are tested inside the package's own bytes: in a signed
  // package the certificate table behind them is no part of any archive.
  za::TZASliceStream package(*file, 0, trailer.PackageEnd);
  // One failed target makes the whole run fail, but the loop still tests the targets after it.
  bool allOk = true;
  Json targets = Json::array();
  const auto& records = trailer.Contents.TargetRecords;
  for (std::size_t t = 0; t < records.size(); ++t) {
    const installer::TargetRecord& record = records[t];
    Json target;
    target["name"] = text(record.TargetName());
    target["required"] = record.Required() != 0;
    target["folder"] = text(record.TargetFolder());
    Json lookups = Json::array();
    // A record has a fixed number of lookup slots, filled from the front, so the first empty key
    // path ends the list.
    for (std::size_t k = 0; k < installer::kRegistryLookupCount && !record.KeyPath(k).empty(); ++k)
      lookups.push_back({{"key", text(record.KeyPath(k))}, {"value", text(record.ValueName(k))}});
    target["lookups"] = lookups;
    target["archiveOffset"] = record.ArchiveOffset();
    target["archiveSize"] = record.ArchiveSize();
    target["fileCount"] = record.FileCount();
    const ArchiveTest test = TestTargetArchive(package, record);
    if (test.Ok) {
      target["test"] = {{"result", "ok"}, {"items", test.Items}, {"files", test.Files}};
    } else {
      allOk = false;
      target["test"] = {{"result", "failed"}, {"error", test.Error}};
      // The failure goes to err as well as into the JSON, with targets counted from 1: index 0 is
      // shown as target 1.
      err << "zapack: " << shown << ": target " << t + 1 << " (" << Quoted(text(record.TargetName()))
          << "): " << test.Error << "\n";
    }
    targets.push_back(target);
  }
  report["targets"] = targets;
  report["ok"] = allOk;
  // Written in one piece after all tests, so the failure lines on err come before it.
  out << report.dump(2) << "\n";
  return allOk ? 0 : 1;
}

}  // namespace za::pack
