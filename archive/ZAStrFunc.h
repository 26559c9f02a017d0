#pragma once
// Selection of archive items by wildcard masks.

#include <string_view>

#include "WideClasses.h"
#include "ZipArchiverDir.h"
#include "ZipArchiverTypes.h"

namespace za {

// Whether a directory entry passes the masks. With UseComponentMasks the
// whole stored path ("/" read as a backslash) must match one of fileMasks and
// none of exclusionMasks; otherwise the record's SearchPath is the mask and
// may also match the name's last part.
bool ItemMatches(const TDirItem& entry, const TInternalSearchRec& search, const TWideStringList& fileMasks,
                 const TWideStringList& exclusionMasks);

// Whether one mask matches one name, case-insensitively, with the dot rules:
// "*.*" is "*", and a mask ending in "." selects names without an extension.
// An empty mask matches nothing.
bool MaskMatches(std::u16string_view name, std::u16string_view mask);

// "*" matches any run of characters (backslashes and dots included), "?" any
// one character. Both texts end at their first zero code unit. Runs in
// O(text x pattern) time whatever the stars.
bool WildcardMatch(std::u16string_view text, std::u16string_view pattern, bool ignoreCase);

// Two characters compared by the user's locale, after upper-casing both when
// ignoreCase is set.
bool SameChar(char16_t a, char16_t b, bool ignoreCase);

}  // namespace za
