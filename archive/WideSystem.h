#pragma once
// Character services of the platform: the system ANSI and OEM code pages,
// wide case mapping and the locale comparison of single characters.
//
// Windows builds use the system's code pages (GetACP/GetOEMCP). The native
// build stands in with a fixed pair, CP437 for OEM and CP1252 for ANSI,
// converted through iconv.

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

// The platform's wide lower-case and upper-case mappings, code unit by code
// unit (surrogates are left alone).
std::u16string WideLowerCase(std::u16string_view text);
std::u16string WideUpperCase(std::u16string_view text);
char16_t WideUpperChar(char16_t c);

// Compares two single characters with the user's default locale and no
// flags; true when the comparison reports them equal.
bool WideLocaleCharEqual(char16_t a, char16_t b);

}  // namespace za
