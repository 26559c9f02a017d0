// Opens arbitrary bytes as an archive held in memory and walks every item
// with a few mask settings. The engine's own exception is an accepted
// outcome; anything else (another exception type, a crash, a sanitizer
// report, a hang) is a finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZAExcept.h"
#include "ZAStream.h"
#include "ZipArchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  za::TZAMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  za::TZipArchiver archiver;
  try {
    archiver.OpenArchiveStream(stream, false);
  } catch (const za::EZAException&) {
    return 0;
  }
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
  archiver.CloseArchiveStream();
  return 0;
}
