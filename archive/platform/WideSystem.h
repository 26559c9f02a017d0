#pragma once
// Character services of the platform: the system ANSI and OEM code pages,
// wide case mapping and the locale comparison of single characters.
//
// Windows builds use the system's code pages (GetACP/GetOEMCP). The native
// build stands in with a fixed pair, CP437 for OEM and CP1252 for ANSI,
// converted through iconv.
//
// ANSI text of a double-byte code page (932, 936, 949, 950) holds characters
// of two bytes whose second byte may be any ASCII character, the backslash
// included; code that splits or shortens ANSI text walks it with
// AnsiCharLength.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace za {

// True on the Windows NT family (version query platform 2); the file layer
// then calls the wide entry points, otherwise the ANSI ones. Set once while
// the process starts; tests may change it to exercise the ANSI forms.
extern bool UnicodePlatform;

// Converts text in the system ANSI code page to UTF-16.
std::u16string AnsiToWide(std::string_view ansi);
// Converts UTF-16 to the system ANSI code page; characters the code page
// lacks become its default character ("?").
std::string WideToAnsi(std::u16string_view wide);
// Converts OEM code page bytes to ANSI code page bytes in place, one byte for
// one byte (characters the ANSI code page lacks become "?" or a look-alike).
void OemToAnsiInPlace(std::string& text);

// The number of bytes (1 or 2) of the ANSI character that starts at
// text[pos]: 2 for a lead byte of a double-byte code page with a non-NUL byte
// behind it, as CharNextA steps; 1 otherwise. Precondition: pos < text.size().
std::size_t AnsiCharLength(std::string_view text, std::size_t pos);

// For tests only: makes AnsiToWide, WideToAnsi and AnsiCharLength use
// `codePage` (such as 932) instead of the system ANSI code page, and returns
// the one in use before; 0 goes back to the system's. Not thread-safe: call
// it while no other thread converts text. The native build knows every code
// page that iconv knows as "CP<n>"; an unknown one converts as CP1252.
unsigned SetAnsiCodePageForTests(unsigned codePage);

// For tests only: switches the ANSI code page for its lifetime.
class TAnsiCodePageForTests {
 public:
  explicit TAnsiCodePageForTests(unsigned codePage) : m_previous(SetAnsiCodePageForTests(codePage)) {}
  ~TAnsiCodePageForTests() { SetAnsiCodePageForTests(m_previous); }
  TAnsiCodePageForTests(const TAnsiCodePageForTests&) = delete;
  TAnsiCodePageForTests& operator=(const TAnsiCodePageForTests&) = delete;

 private:
  unsigned m_previous;
};

// The platform's wide lower-case and upper-case mappings, code unit by code
// unit (surrogates are left alone).
std::u16string WideLowerCase(std::u16string_view text);
std::u16string WideUpperCase(std::u16string_view text);
char16_t WideUpperChar(char16_t c);

// Compares two single characters with the user's default locale and no
// flags; true when the comparison reports them equal.
bool WideLocaleCharEqual(char16_t a, char16_t b);

}  // namespace za
