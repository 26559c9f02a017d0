#pragma once
// The item list of zaextract -l, as a table or as JSON.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "ZipArchiver.h"
#include "ZipArchiverMethods.h"

namespace za::tool {

// Sizes are the stored unsigned values; the engine holds them as signed 64-bit
// numbers, so they are shown through an unsigned cast.
struct ListedItem {
  std::u16string folder;
  std::u16string name;
  std::int64_t size = 0;
  std::int64_t packed = 0;
  double ratio = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t attributes = 0;
  bool encrypted = false;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  TItemMethod method;
};

// Hands every item the archiver's search finds to visit, in directory
// order, one at a time: a listing holds no more than the item in hand.
void ForEachItem(TZABaseArchiver& archiver, const std::function<void(const ListedItem&)>& visit);

// "YYYY-MM-DD<sep>HH:MM:SS" of an MS-DOS date and time, or nothing when the
// date is not a real calendar date (a zero month, say).
std::optional<std::string> DosDateTimeText(std::uint16_t date, std::uint16_t time, char separator);

// "RHSVDA" with '-' for each clear bit.
std::string AttributeText(std::uint32_t attributes);

// The items of the archiver's search, each written as it is found.
void PrintTable(TZABaseArchiver& archiver, std::ostream& out);
void PrintJson(TZABaseArchiver& archiver, std::ostream& out);

}  // namespace za::tool
