// Opens arbitrary bytes as an archive held in memory, walks every item with a
// few mask settings, then unpacks every item into memory, once directly and
// once through a test run with its events. The engine's own exception, a
// stream read error (a local header that is not there) and an unreachable
// stream position are accepted outcomes (FuzzOutcome.h); anything else
// (another exception type, a crash, a sanitizer report, a hang, running out
// of memory) is a finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzOutcome.h"
#include "ZAStream.h"
#include "ZAUserInteraction.h"
#include "ZipArchiver.h"

namespace {

void UnpackEveryItem(za::TZipArchiver& archiver) {
  const std::int32_t count = archiver.DirManager()->Entries.EntryCount();
  for (std::int32_t i = 0; i < count; ++i) {
    za::TZAMemoryStream output;
    za::fuzz::RunExpectingDamage([&] { archiver.ExtractItemToStream(i, output); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  za::TZAMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  za::TZipArchiver archiver;
  if (!za::fuzz::RunExpectingDamage([&] { archiver.OpenArchiveStream(stream, false); })) return 0;
  const char16_t* const masks[] = {u"*.*", u"*.txt", u"*\\?*."};
  for (const char16_t* mask : masks) {
    archiver.FileMasks().Clear();
    archiver.FileMasks().Add(mask);
    archiver.Options.Recurse = mask[0] != u'*' || mask[1] != u'.';
    za::TZAArchiveItem item;
    for (bool found = archiver.FindFirstItem(item); found; found = archiver.FindNextItem(item)) {
    }
    archiver.SelectMatchingItems();
  }
  archiver.DirManager()->Entries.FindName(u"a/b.txt");

  za::TZANoInteraction noOne;
  archiver.UserInteraction = &noOne;
  int passwordsTried = 0;
  archiver.OnPassword = [&](za::TZAComponent*, const std::u16string&, std::string& password, bool& skip) {
    password = "password" + std::to_string(passwordsTried);
    skip = ++passwordsTried % 3 == 0;
  };
  archiver.Password = "password";
  UnpackEveryItem(archiver);
  archiver.ExtractCorruptedFiles = true;
  UnpackEveryItem(archiver);
  archiver.FileMasks().Clear();
  archiver.FileMasks().Add(u"*.*");
  archiver.OnProcessFileFailure = [](za::TZAComponent*, const std::u16string&, za::TZAProcessOperation, std::int32_t,
                                     std::int32_t, const std::u16string&,
                                     za::TZAAction& action) { action = za::TZAAction::fxaIgnore; };
  za::fuzz::RunExpectingDamage([&] { archiver.TestMatchingFiles(); });
  archiver.CloseArchiveStream();
  return 0;
}
