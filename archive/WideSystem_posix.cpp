// Character services of the native build: CP437 stands for the OEM code page
// and CP1252 for the ANSI code page. The byte tables are filled once through
// iconv; case mapping uses the C.UTF-8 locale's wide tables.

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <memory>
#include <vector>

#include "WideSystem.h"

namespace za {

bool UnicodePlatform = true;

namespace {

constexpr char kOemCodePage[] = "CP437";
constexpr char kAnsiCodePage[] = "CP1252";
constexpr char kDefaultChar = '?';

// Decodes each single byte of a code page to UTF-16. Bytes the code page
// leaves undefined map to the code point of the same number, as Windows does.
std::array<char16_t, 256> DecodeTable(const char* codePage) {
  std::array<char16_t, 256> table{};
  iconv_t cd = ::iconv_open("UTF-16LE", codePage);
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<char16_t>(b);
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && sizeof out - outLeft == 2)
      table[b] = static_cast<char16_t>(out[0] | (out[1] << 8));
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
  return table;
}

struct CodePages {
  std::array<char16_t, 256> ansiToWide = DecodeTable(kAnsiCodePage);
  std::array<char16_t, 256> oemToWide = DecodeTable(kOemCodePage);
  std::vector<char> wideToAnsi = std::vector<char>(65536, kDefaultChar);
  CodePages() {
    // Later bytes never overwrite an earlier byte's character, so the
    // round trip of a defined byte is exact.
    for (int b = 255; b >= 0; --b) wideToAnsi[ansiToWide[b]] = static_cast<char>(b);
  }
};

const CodePages& Pages() {
  static const CodePages pages;
  return pages;
}

locale_t UnicodeLocale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char16_t MapCase(char16_t c, bool upper) {
  if (c < 0x80) {
    if (upper && c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    return c;
  }
  const locale_t loc = UnicodeLocale();
  if (IsSurrogate(c) || loc == static_cast<locale_t>(nullptr)) return c;
  const wint_t mapped = upper ? ::towupper_l(c, loc) : ::towlower_l(c, loc);
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

std::u16string MapText(std::u16string_view text, bool upper) {
  std::u16string out(text);
  for (auto& c : out) c = MapCase(c, upper);
  return out;
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  const auto& table = Pages().ansiToWide;
  std::u16string out;
  out.reserve(ansi.size());
  for (unsigned char b : ansi) out.push_back(table[b]);
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  const auto& table = Pages().wideToAnsi;
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      out.push_back(kDefaultChar);  // one default character for the whole pair
      ++i;
      continue;
    }
    out.push_back(table[c]);
  }
  return out;
}

void OemToAnsiInPlace(std::string& text) {
  const auto& pages = Pages();
  for (auto& ch : text) ch = pages.wideToAnsi[pages.oemToWide[static_cast<unsigned char>(ch)]];
}

std::u16string WideLowerCase(std::u16string_view text) { return MapText(text, false); }
std::u16string WideUpperCase(std::u16string_view text) { return MapText(text, true); }
char16_t WideUpperChar(char16_t c) { return MapCase(c, true); }

bool WideLocaleCharEqual(char16_t a, char16_t b) { return a == b; }

}  // namespace za
