// Character services of the native build: CP437 stands for the OEM code page
// and CP1252 for the ANSI code page (tests may choose another ANSI code page,
// such as the double-byte CP932). The code page tables are filled once per
// code page through iconv; case mapping uses the C.UTF-8 locale's wide tables.

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WideSystem.h"

namespace za {

bool UnicodePlatform = true;

namespace {

constexpr unsigned kOemCodePage = 437;
constexpr unsigned kAnsiCodePage = 1252;
constexpr char kDefaultChar = '?';
// Marks a byte sequence that the code page leaves undefined.
constexpr char16_t kUndefined = 0xFFFF;

// Owns an iconv conversion descriptor.
class TIconv {
 public:
  explicit TIconv(const std::string& codePage) : m_cd(::iconv_open("UTF-16LE", codePage.c_str())) {}
  ~TIconv() {
    if (Valid()) ::iconv_close(m_cd);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Decodes exactly one character from `bytes`; kUndefined when the bytes
  // are not one whole character of the code page. `incomplete` tells that
  // they start a longer one.
  char16_t Decode(std::string bytes, bool& incomplete) {
    incomplete = false;
    unsigned char out[8] = {};
    char* inPtr = bytes.data();
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = bytes.size(), outLeft = sizeof out;
    ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      incomplete = errno == EINVAL;
      return kUndefined;
    }
    if (inLeft != 0 || sizeof out - outLeft != 2) return kUndefined;
    return static_cast<char16_t>(out[0] | (out[1] << 8));
  }

 private:
  iconv_t m_cd;
};

// One code page: which bytes lead a double-byte character, each single byte's
// and each byte pair's character, and the way back. A byte pair is indexed
// as lead * 256 + trail, above every single byte since lead bytes are >= 0x80.
// The tables take what the page needs: a single-byte page's bytes fit in 256
// entries, and the way back is held in blocks of 256 characters, only for
// the blocks that hold one of the page's characters (a few KiB, where whole
// tables took 256 KiB a page and every process loads two pages).
struct CodePage {
  std::array<bool, 256> lead{};
  std::vector<char16_t> toWide = std::vector<char16_t>(256, kUndefined);

  // Each character's byte or byte pair (pair as above); '?' when missing.
  std::uint16_t FromWide(char16_t c) const {
    const auto& block = m_fromWide[c >> 8];
    return block ? (*block)[c & 0xFF] : static_cast<unsigned char>(kDefaultChar);
  }

  explicit CodePage(unsigned number) {
    TIconv decoder("CP" + std::to_string(number));
    for (int b = 0; b < 256; ++b) {
      // Bytes the code page leaves undefined map to the code point of the
      // same number, as Windows does.
      toWide[b] = static_cast<char16_t>(b);
      if (!decoder.Valid()) continue;
      bool incomplete = false;
      const char16_t c = decoder.Decode(std::string(1, static_cast<char>(b)), incomplete);
      if (c != kUndefined) toWide[b] = c;
      lead[b] = incomplete && b >= 0x80;
    }
    if (std::find(lead.begin(), lead.end(), true) != lead.end()) toWide.resize(65536, kUndefined);
    for (int b = 0x80; b < 256; ++b) {
      if (!lead[b]) continue;
      for (int t = 1; t < 256; ++t) {
        bool incomplete = false;
        toWide[b * 256 + t] = decoder.Decode({static_cast<char>(b), static_cast<char>(t)}, incomplete);
      }
    }
    // Lower codes are filled last and win, so the round trip of a defined
    // byte is exact, and a single byte is preferred over a pair.
    for (int code = static_cast<int>(toWide.size()) - 1; code >= 0; --code) {
      const bool single = code < 256;
      if (single ? lead[code] : !lead[code >> 8]) continue;
      if (toWide[code] == kUndefined) continue;
      SetFromWide(toWide[code], static_cast<std::uint16_t>(code));
    }
  }

 private:
  using Block = std::array<std::uint16_t, 256>;

  void SetFromWide(char16_t c, std::uint16_t code) {
    auto& block = m_fromWide[c >> 8];
    if (!block) {
      block = std::make_unique<Block>();
      block->fill(static_cast<unsigned char>(kDefaultChar));
    }
    (*block)[c & 0xFF] = code;
  }

  std::array<std::unique_ptr<Block>, 256> m_fromWide;
};

const CodePage& OemPage() {
  static const CodePage page(kOemCodePage);
  return page;
}

// The code pages tests switched to stay loaded until the process ends.
std::map<unsigned, CodePage>& LoadedPages() {
  static std::map<unsigned, CodePage> pages;
  return pages;
}

unsigned g_ansiCodePage = 0;

const CodePage& AnsiPage() {
  static const CodePage system(kAnsiCodePage);
  if (g_ansiCodePage == 0) return system;
  auto& pages = LoadedPages();
  return pages.try_emplace(g_ansiCodePage, g_ansiCodePage).first->second;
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
  const CodePage& page = AnsiPage();
  std::u16string out;
  out.reserve(ansi.size());
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto b = static_cast<unsigned char>(ansi[i]);
    if (AnsiCharLength(ansi, i) == 1) {
      // A lead byte without its second byte is no character.
      out.push_back(page.lead[b] ? static_cast<char16_t>(kDefaultChar) : page.toWide[b]);
      continue;
    }
    const char16_t c = page.toWide[b * 256 + static_cast<unsigned char>(ansi[++i])];
    out.push_back(c == kUndefined ? static_cast<char16_t>(kDefaultChar) : c);
  }
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  const CodePage& page = AnsiPage();
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      out.push_back(kDefaultChar);  // one default character for the whole pair
      ++i;
      continue;
    }
    const std::uint16_t code = page.FromWide(c);
    if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

void OemToAnsiInPlace(std::string& text) {
  const CodePage& oem = OemPage();
  const CodePage& ansi = AnsiPage();
  for (auto& ch : text) {
    // One byte for one byte: a character the ANSI code page holds only as a
    // byte pair becomes the default character.
    const std::uint16_t code = ansi.FromWide(oem.toWide[static_cast<unsigned char>(ch)]);
    ch = code > 0xFF ? kDefaultChar : static_cast<char>(code);
  }
}

std::size_t AnsiCharLength(std::string_view text, std::size_t pos) {
  const bool lead = AnsiPage().lead[static_cast<unsigned char>(text[pos])];
  return lead && pos + 1 < text.size() && text[pos + 1] != '\0' ? 2 : 1;
}

unsigned SetAnsiCodePageForTests(unsigned codePage) { return std::exchange(g_ansiCodePage, codePage); }

std::u16string WideLowerCase(std::u16string_view text) { return MapText(text, false); }
std::u16string WideUpperCase(std::u16string_view text) { return MapText(text, true); }
char16_t WideUpperChar(char16_t c) { return MapCase(c, true); }

bool WideLocaleCharEqual(char16_t a, char16_t b) { return a == b; }

}  // namespace za
