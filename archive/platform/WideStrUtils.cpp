// UTF-8 and UTF-16 conversion, path parts and replacing text, with no
// platform service.

#include "WideStrUtils.h"

#include "WideSystem.h"

namespace za {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Position of the last character of text that is one of delimiters, or npos.
std::size_t LastDelimiter(std::u16string_view text, std::u16string_view delimiters) {
  // The index is tested before it is lowered, so the unsigned counter cannot wrap inside the loop,
  // and empty text gives npos at once.
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] != 0 && delimiters.find(text[i]) != std::u16string_view::npos) return i;
  }
  return std::u16string_view::npos;
}

// Writes one code point in its shortest form: U+00E9 becomes C3 A9. Surrogates are not checked
// here, so Utf16ToUtf8 has to replace them before it calls.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // No input byte yields more than one unit (four bytes give at most two), so this one allocation
  // is enough.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length and its own payload bits; min is the smallest code point that
    // needs that length, used below to refuse overlong forms. A stray continuation byte or F8 and
    // above leaves len at 0.
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    std::size_t k = 1;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The loop stops at the
    // first byte that is no continuation, so k counts only the bytes that belong to this sequence.
    for (; len != 0 && k < len && i + k < utf8.size(); ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (len == 0 || k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      // Only the bytes consumed so far are skipped, so the byte that broke the sequence is decoded
      // afresh: E2 82 41 gives U+FFFD and then "A".
      i += (len == 0 || k == 0) ? 1 : k;
      continue;
    }
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600,
      // which gives D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    // A high surrogate counts only with a low one directly behind it. Otherwise it falls to the
    // next branch, and the unit after it is still handled on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string WideFsFolderPart(std::u16string_view path) {
  const std::size_t pos = LastDelimiter(path, u"\\:");
  return pos == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, pos + 1));
}

std::u16string WideFsNamePart(std::u16string_view path) {
  const std::size_t pos = LastDelimiter(path, u"\\:");
  return std::u16string(pos == std::u16string_view::npos ? path : path.substr(pos + 1));
}

std::u16string WideFsExtensionPart(std::u16string_view path) {
  // The full stop is searched together with the path delimiters, so whichever comes last decides:
  // "a.tar.gz" gives ".gz", while "C:\a.b\c" stops at the backslash and gives nothing.
  const std::size_t pos = LastDelimiter(path, u".\\:");
  if (pos == std::u16string_view::npos || path[pos] != u'.') return {};
  return std::u16string(path.substr(pos));
}

std::u16string WideFsReplace(std::u16string_view text, std::u16string_view oldPattern, std::u16string_view newPattern,
                             std::uint32_t flags) {
  const bool ignoreCase = (flags & kIgnoreCase) != 0;
  const std::u16string searchText = ignoreCase ? WideUpperCase(text) : std::u16string(text);
  const std::u16string pattern = ignoreCase ? WideUpperCase(oldPattern) : std::u16string(oldPattern);
  std::u16string result;
  std::size_t from = 0;  // start of the remainder, in text and searchText alike
  // An empty pattern would match at every position without moving forward, so it leaves the text
  // unchanged.
  while (from < searchText.size() && !pattern.empty()) {
    const std::size_t hit = searchText.find(pattern, from);
    if (hit == std::u16string::npos) break;
    // Matches are found in searchText but the kept parts come from text, so their case survives:
    // replacing "x" by "-" in "aXbx" with both flags gives "a-b-".
    result.append(text.substr(from, hit - from));
    result.append(newPattern);
    // The search resumes behind the match, so overlapping matches are not taken and inserted text
    // is never searched.
    from = hit + pattern.size();
    if ((flags & kReplaceAll) == 0) break;
  }
  result.append(text.substr(std::min(from, text.size())));
  return result;
}

std::u16string SlashesToBackslashes(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

}  // namespace za
