// zapack's error, code page conversions and engine paths.

#include "ZaPackText.h"

#include <cstdio>

#include "WideStrUtils.h"
#include "ZaPackPlatform.h"

namespace za::pack {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// For UTF-8, half of a surrogate pair on its own is refused, since it has no UTF-8 form: D83D DE00
// passes, D83D alone gives nothing. Other code pages leave that decision to the platform's
// converter.
std::optional<std::string> EncodeWide(std::u16string_view wide, unsigned codePage) {
  if (codePage == kUtf8CodePage) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
      if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
        ++i;
      } else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i])) {
        return std::nullopt;
      }
    }
    return Utf16ToUtf8(wide);
  }
  return WideToCodePage(wide, codePage);
}

// The first character of wide that the code page lacks, quoted with its
// code point.
std::string FirstUnrepresentable(std::u16string_view wide, unsigned codePage) {
  // Each character is encoded alone, with a surrogate pair kept together, because its halves would
  // fail even where the whole character has a form.
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::size_t length = 1;
    if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) length = 2;
    const std::u16string_view one = wide.substr(i, length);
    if (!EncodeWide(one, codePage)) {
      // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, shown as U+1F600.
      const char32_t cp = length == 2 ? 0x10000 + ((static_cast<char32_t>(one[0]) - 0xD800) << 10) + (one[1] - 0xDC00)
                                      : static_cast<char32_t>(one[0]);
      char number[16];
      std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(cp));
      return Quoted(one) + " (" + number + ")";
    }
    // Steps over the second half of a pair; the loop itself adds the other 1.
    i += length - 1;
  }
  // Reached when each character converts alone although the whole text did not; FieldText still
  // needs something to name in its message.
  return "a character";
}

}  // namespace

bool CodePageUsable(unsigned codePage) { return codePage == kUtf8CodePage || CodePageAvailable(codePage); }

std::optional<std::string> EncodeText(std::string_view utf8, unsigned codePage) {
  return EncodeWide(Utf8ToUtf16(utf8), codePage);
}

std::string DecodeText(std::string_view bytes, unsigned codePage) {
  if (codePage == kUtf8CodePage) return Utf16ToUtf8(Utf8ToUtf16(bytes));
  return Utf16ToUtf8(CodePageToWide(bytes, codePage));
}

// The limit applies to converted bytes, not characters, and exactly maxBytes is still allowed: "é"
// counts as one byte in code page 1252 and as two in 65001. The NUL test runs on the UTF-8 input,
// before any conversion.
std::string FieldText(const std::string& field, std::string_view utf8, unsigned codePage, std::size_t maxBytes) {
  if (utf8.find('\0') != std::string_view::npos) throw ZaPackError(field + ": holds a NUL character");
  const std::u16string wide = Utf8ToUtf16(utf8);
  std::optional<std::string> bytes = EncodeWide(wide, codePage);
  if (!bytes)
    throw ZaPackError(field + ": " + FirstUnrepresentable(wide, codePage) + " cannot be represented in code page " +
                      std::to_string(codePage));
  if (maxBytes > 0 && bytes->size() > maxBytes)
    throw ZaPackError(field + ": longer than " + std::to_string(maxBytes) + " bytes (" + std::to_string(bytes->size()) +
                      " bytes in code page " + std::to_string(codePage) + ")");
  return std::move(*bytes);
}

std::u16string EnginePath(std::string_view utf8) { return SlashesToBackslashes(Utf8ToUtf16(utf8)); }
std::u16string EnginePath(std::u16string_view path) { return SlashesToBackslashes(path); }

// Only backslashes count, so "/x" is not absolute until EnginePath has turned it into "\x". "C:x"
// counts as absolute although Windows resolves it against the drive's current folder.
bool IsAbsolutePath(std::u16string_view path) {
  return (!path.empty() && path[0] == u'\\') || (path.size() >= 2 && path[1] == u':');
}

// The two parts are joined as they are, which relies on the folder part ending with its separator.
std::u16string BesideFile(const std::u16string& file, const std::u16string& path) {
  if (IsAbsolutePath(path)) return path;
  return WideFsFolderPart(file) + path;
}

std::string Quoted(std::string_view utf8) { return Quoted(Utf8ToUtf16(utf8)); }

std::string Quoted(std::u16string_view text) {
  std::u16string shown(text);
  // Control characters such as line feeds become "?", so a name cannot break the one-line form of
  // a message. Quotation marks inside the text are not escaped.
  for (auto& c : shown)
    if (c < 0x20 || c == 0x7F) c = u'?';
  return "\"" + Utf16ToUtf8(shown) + "\"";
}

}  // namespace za::pack
