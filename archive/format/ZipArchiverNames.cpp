// Decoding stored names and refusing the unsafe ones.

#include "ZipArchiverNames.h"

#include <algorithm>
#include <array>

namespace za {

namespace {

// Checks bytes for well-formed UTF-8 and turns an item name into a path below the destination
// folder, or refuses it. DestinationPathOf asks IsRefusedItemName first and afterwards just
// tidies, so its own loop needs no test for parent elements. Both cut names at backslashes alone;
// a forward slash counts as an ordinary character, so slashes must be converted beforehand. The
// functions keep no state and judge the text without looking at the file system.
bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A drive letter and a colon in front.
bool HasDrive(std::u16string_view name) { return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':'; }

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// upper must already be in capitals, since only text is folded.
bool SameAscii(std::u16string_view text, std::u16string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(), [](char16_t a, char16_t b) { return AsciiUpper(a) == b; });
}

// An element that Windows reads as "..": dots and blanks only, two dots or
// more (trailing dots and blanks are dropped from each element).
bool IsParentElement(std::u16string_view element) {
  const bool dotsAndBlanks =
      std::all_of(element.begin(), element.end(), [](char16_t c) { return c == u'.' || c == u' '; });
  // An empty element passes all_of, and the count is what keeps it and "." from being taken for a
  // parent.
  return dotsAndBlanks && std::count(element.begin(), element.end(), u'.') >= 2;
}

}  // namespace

bool IsStrictUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The length from the lead byte, and the range its second byte must lie
    // in: that range rules out overlong forms (E0, F0), surrogates (ED) and
    // code points past U+10FFFF (F4); C0, C1 and F5 up never lead.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 9F BF would spell U+07FF, which fits in two bytes.
      if (lead == 0xE0) low = 0xA0;
      // ED A0 80 would be the surrogate U+D800.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      // F4 90 80 80 would be U+110000, one past the last code point.
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads below, which would otherwise run past a sequence cut short.
    if (text.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

bool IsDeviceName(std::u16string_view element) {
  // Cuts at the first dot, so "nul .tar.gz" becomes "nul " and, without the blank, "nul".
  std::u16string_view base = element.substr(0, element.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  static constexpr std::array<std::u16string_view, 4> kPlain = {u"CON", u"PRN", u"AUX", u"NUL"};
  if (std::any_of(kPlain.begin(), kPlain.end(), [&](std::u16string_view d) { return SameAscii(base, d); })) return true;
  // The size test guards base[3] and lets "COM10" through; "COM0" is no device either.
  if (base.size() != 4 || base[3] < u'1' || base[3] > u'9') return false;
  const std::u16string_view stem = base.substr(0, 3);
  return SameAscii(stem, u"COM") || SameAscii(stem, u"LPT");
}

bool IsCompletePath(std::u16string_view name) { return HasDrive(name) || name.starts_with(u"\\\\"); }

bool IsRefusedItemName(std::u16string_view name, bool fromArchive, bool devicesMatter) {
  if (name.empty()) return true;
  const bool hasDrive = HasDrive(name);
  // "C:a:b" is refused for its second colon, "ab:c" for its first.
  const std::size_t colon = name.find(u':', hasDrive ? 2 : 0);
  if (colon != std::u16string_view::npos) return true;
  if (fromArchive && IsCompletePath(name)) return true;
  std::size_t start = hasDrive ? 2 : 0;
  // At start == size the element is empty and passes; end + 1 then ends the loop.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find(u'\\', start), name.size());
    const std::u16string_view element = name.substr(start, end - start);
    if (IsParentElement(element)) return true;
    if (devicesMatter && !element.empty() && IsDeviceName(element)) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::u16string> DestinationPathOf(std::u16string_view name, bool fromArchive, bool devicesMatter) {
  if (IsRefusedItemName(name, fromArchive, devicesMatter)) return std::nullopt;
  // Has to stand before the loop, which would strip the two leading backslashes of a network path.
  if (IsCompletePath(name)) return std::u16string(name);
  std::u16string path;
  path.reserve(name.size());
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t end = std::min(name.find(u'\\', start), name.size());
    const std::u16string_view element = name.substr(start, end - start);
    if (!element.empty() && element != u".") {
      if (!path.empty()) path += u'\\';
      path += element;
    }
    start = end + 1;
  }
  // "\a\\.\b\" has become "a\b" here and gets its last backslash back. Without the test for empty,
  // ".\" would give "\", the root of the drive.
  if (!path.empty() && name.back() == u'\\') path += u'\\';
  return path;
}

}  // namespace za
