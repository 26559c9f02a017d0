#pragma once
// Text helpers of the wide-name file layer that need no platform service:
// UTF-8 conversion, path parts and the replace operation.

#include <cstdint>
#include <string>
#include <string_view>

namespace za {

// UTF-8 to UTF-16. Malformed sequences (and encoded surrogates) become
// U+FFFD, one per offending byte run.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The text up to and including the last backslash or colon; empty when there
// is none.
std::u16string WideFsFolderPart(std::u16string_view path);
// The text after the last backslash or colon; the whole text when there is
// none.
std::u16string WideFsNamePart(std::u16string_view path);
// From the last full stop to the end when that full stop stands after the
// last backslash and colon; empty otherwise.
std::u16string WideFsExtensionPart(std::u16string_view path);

inline constexpr std::uint32_t kReplaceAll = 1;  // replace every occurrence
inline constexpr std::uint32_t kIgnoreCase = 2;  // compare upper-cased copies

// Replaces the first (or, with kReplaceAll, every) occurrence of oldPattern
// in text by newPattern.
std::u16string WideFsReplace(std::u16string_view text, std::u16string_view oldPattern, std::u16string_view newPattern,
                             std::uint32_t flags);

// Every "/" replaced by a backslash.
std::u16string SlashesToBackslashes(std::u16string_view text);

}  // namespace za
