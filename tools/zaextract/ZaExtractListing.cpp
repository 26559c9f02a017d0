// zaextract -l: the table and the JSON list.

#include "ZaExtractListing.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "WideStrUtils.h"
#include "ZaExtractArchive.h"

namespace za::tool {

// Lists the archive's items as a table or as JSON. PrintTable and PrintJson both run on
// ForEachItem, which steps through the archiver's search and hands their lambdas one ListedItem at
// a time. Sizes, dates and flags come from the search result, the method from the directory entry
// at the search's current index, so that entry is looked up before the search moves on. Each item
// is written as it is found, and only totals or the separator state carry over to the next.
void ForEachItem(TZABaseArchiver& archiver, const std::function<void(const ListedItem&)>& visit) {
  TZAArchiveItem item;
  for (bool found = archiver.FindFirstItem(item); found; found = archiver.FindNextItem(item)) {
    const TDirItem& entry = archiver.DirManager()->Entries.EntryAt(item.SearchState.CurrentIndex);
    visit(ListedItem{item.ItemFolder, item.ItemName, item.UnpackedSize, item.PackedSize, item.PackRatio,
                     item.Crc32Value, item.Attributes, item.IsEncrypted, item.ModDate, item.ModTime,
                     ItemMethodOf(entry)});
  }
}

// Unpacks the DOS bit fields: seven bits of years since 1980, four of month and five of day; five
// of hour, six of minute and five of seconds in steps of two. Date 0x5A21 with time 0x645C gives
// 2025-01-01 and 12:34:56. Fields that form no real date or time give nothing.
std::optional<std::string> DosDateTimeText(std::uint16_t date, std::uint16_t time, char separator) {
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  // February has 29 here; the leap test below rejects that day in other years.
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked first because it indexes kDaysIn: the four bits can also hold 0 and 13 to
  // 15. An all-zero date fails here through its month 0.
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", year, month, day, separator, hour, minute, second);
  return std::string(text);
}

std::string AttributeText(std::uint32_t attributes) {
  static constexpr struct {
    std::uint32_t bit;
    char letter;
  } kBits[] = {{0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x08, 'V'}, {0x10, 'D'}, {0x20, 'A'}};
  // Each attribute keeps its own place, so the column lines up: 0x21 gives "R----A". Bits outside
  // the table are not shown.
  std::string text;
  for (const auto& b : kBits) text.push_back((attributes & b.bit) != 0 ? b.letter : '-');
  return text;
}

namespace {

std::string HexCrc(std::uint32_t crc) {
  // Eight digits and the terminator; leading zeros are kept, so 0x1F becomes "0000001f".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

}  // namespace

void PrintTable(TZABaseArchiver& archiver, std::ostream& out) {
  // Holds the fixed columns and the totals only. Names go straight to out, so their length does
  // not matter to this buffer.
  char line[160];
  out << "        Size       Packed Ratio Date       Time     CRC-32   Attr   Method          Name\n"
         "------------ ------------ ----- ---------- -------- -------- ------ --------------- ----\n";
  std::uint64_t totalSize = 0, totalPacked = 0;
  std::size_t count = 0;
  ForEachItem(archiver, [&](const ListedItem& item) {
    // The substitute is as long as a real date and time, which keeps the later columns in place.
    const std::string when = DosDateTimeText(item.date, item.time, ' ').value_or("0000-00-00 00:00:00");
    std::snprintf(line, sizeof line, "%12llu %12llu %4.0f%% %s %s %s %-15s ",
                  static_cast<unsigned long long>(item.size), static_cast<unsigned long long>(item.packed), item.ratio,
                  when.c_str(), HexCrc(item.crc32).c_str(), AttributeText(item.attributes).c_str(),
                  ItemMethodText(item.method).c_str());
    out << line << (item.encrypted ? "*" : "") << Printable(item.folder + item.name) << '\n';
    totalSize += static_cast<std::uint64_t>(item.size);
    totalPacked += static_cast<std::uint64_t>(item.packed);
    ++count;
  });
  std::snprintf(line, sizeof line, "------------ ------------\n%12llu %12llu  %zu item%s\n",
                static_cast<unsigned long long>(totalSize), static_cast<unsigned long long>(totalPacked), count,
                count == 1 ? "" : "s");
  out << line;
}

void PrintJson(TZABaseArchiver& archiver, std::ostream& out) {
  // The array is written an element at a time, each indented one level
  // deeper than it dumps on its own, so the text is what dumping the whole
  // array with an indent of one would give.
  bool first = true;
  ForEachItem(archiver, [&](const ListedItem& item) {
    nlohmann::ordered_json o;
    o["path"] = Utf16ToUtf8(item.folder + item.name);
    o["folder"] = Utf16ToUtf8(item.folder);
    o["name"] = Utf16ToUtf8(item.name);
    o["size"] = static_cast<std::uint64_t>(item.size);
    o["packed"] = static_cast<std::uint64_t>(item.packed);
    o["crc32"] = HexCrc(item.crc32);
    o["attributes"] = item.attributes;
    o["encrypted"] = item.encrypted;
    o["method"] = std::string(ZipMethodName(item.method.method));
    o["methodNumber"] = item.method.method;
    // An item without AES has the key with null, so every object has the same keys.
    o["aes"] = item.method.aesBits != 0 ? nlohmann::ordered_json(item.method.aesBits) : nlohmann::ordered_json(nullptr);
    const auto when = DosDateTimeText(item.date, item.time, 'T');
    o["modified"] = when ? nlohmann::ordered_json(*when) : nlohmann::ordered_json(nullptr);
    // first picks the opening bracket or the comma, and still being true at the end it tells that
    // there were no items, which gives "[]".
    out << (first ? "[\n " : ",\n ");
    first = false;
    for (const char c : o.dump(1)) {
      out << c;
      // JSON escapes line breaks inside strings, so a "\n" in the dump is always layout and the
      // added blank cannot change a value.
      if (c == '\n') out << ' ';
    }
  });
  out << (first ? "[]\n" : "\n]\n");
}

}  // namespace za::tool
