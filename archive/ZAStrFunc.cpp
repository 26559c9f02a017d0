// Wildcard matching of item names against the file masks and exclusions.

#include "ZAStrFunc.h"

#include <vector>

#include "WideStrUtils.h"
#include "WideSystem.h"

namespace za {

namespace {

std::u16string_view UpToZero(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

bool EndsWith(std::u16string_view text, char16_t c) { return !text.empty() && text.back() == c; }

}  // namespace

bool SameChar(char16_t a, char16_t b, bool ignoreCase) {
  if (ignoreCase) {
    a = WideUpperChar(a);
    b = WideUpperChar(b);
  }
  return a == b || WideLocaleCharEqual(a, b);
}

bool WildcardMatch(std::u16string_view text, std::u16string_view pattern, bool ignoreCase) {
  text = UpToZero(text);
  pattern = UpToZero(pattern);
  if (pattern == u"*.*") return true;

  // match(t, p) for suffixes of text and pattern, computed bottom-up one text
  // position at a time:
  //   the pattern rest is exactly "*"   -> true
  //   the text is at its end            -> the pattern is at its end too
  //   "*"  -> match(t + k, p + 1) for some k in 0 .. rest-1 (never the empty
  //           rest of the text, which only a final "*" takes)
  //   "?"  -> match(t + 1, p + 1)
  //   else -> SameChar and match(t + 1, p + 1)
  const std::size_t n = text.size();
  const std::size_t m = pattern.size();
  std::vector<char> next(m + 1), row(m + 1);
  std::vector<char> starAcc(m + 1, 0);  // OR of match(t', q) over t' in (t, n-1]
  auto finalStar = [&](std::size_t p) { return p + 1 == m && pattern[p] == u'*'; };

  for (std::size_t p = m + 1; p-- > 0;) next[p] = finalStar(p) || p == m;  // t == n
  for (std::size_t t = n; t-- > 0;) {
    row[m] = 0;
    for (std::size_t p = m; p-- > 0;) {
      const char16_t pc = pattern[p];
      if (finalStar(p))
        row[p] = 1;
      else if (pc == u'*')
        row[p] = static_cast<char>(row[p + 1] || starAcc[p + 1]);
      else if (pc == u'?')
        row[p] = next[p + 1];
      else
        row[p] = static_cast<char>(next[p + 1] && SameChar(text[t], pc, ignoreCase));
    }
    for (std::size_t p = 0; p <= m; ++p) starAcc[p] = static_cast<char>(starAcc[p] || row[p]);
    next.swap(row);
  }
  return next[0] != 0;
}

bool MaskMatches(std::u16string_view name, std::u16string_view mask) {
  if (mask.empty()) return false;
  std::u16string pattern(mask);
  if (const auto pos = mask.find(u"*.*"); pos != std::u16string_view::npos) {
    pattern = std::u16string(mask.substr(0, pos));
    pattern += u'*';
    pattern += mask.substr(pos + 3);
  }
  const bool maskEndsWithDot = EndsWith(mask, u'.');
  if (maskEndsWithDot) pattern.pop_back();
  std::u16string_view subject = name;
  if (EndsWith(subject, u'.')) subject.remove_suffix(1);
  bool result = WildcardMatch(subject, pattern, true);
  if (result && maskEndsWithDot) {
    const std::u16string extension = WideFsExtensionPart(name);
    result = extension.empty() || extension == u".";
  }
  return result;
}

bool ItemMatches(const TDirItem& entry, const TInternalSearchRec& search, const TWideStringList& fileMasks,
                 const TWideStringList& exclusionMasks) {
  if (search.UseComponentMasks) {
    const std::u16string name = SlashesToBackslashes(entry.EntryName);
    bool result = false;
    for (int i = 0; i < fileMasks.Count(); ++i) {
      if (!MaskMatches(name, fileMasks.Get(i))) continue;
      result = true;
      for (int j = 0; j < exclusionMasks.Count(); ++j)
        if (MaskMatches(name, exclusionMasks.Get(j))) return false;
    }
    return result;
  }
  std::u16string_view name = entry.EntryName;
  if (EndsWith(name, u'\\') || EndsWith(name, u'/')) name.remove_suffix(1);
  const std::u16string_view mask = UpToZero(search.SearchPath);
  if (MaskMatches(name, mask)) return true;
  return MaskMatches(WideFsNamePart(SlashesToBackslashes(name)), mask);
}

}  // namespace za
