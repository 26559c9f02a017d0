#pragma once
// How stored name bytes are read, and which item names extraction refuses:
// names that would write outside the destination folder or open a device
// instead of a file.

#include <optional>
#include <string>
#include <string_view>

namespace za {

// True when text is well-formed UTF-8: no overlong form, no surrogate, no
// code point above U+10FFFF, no sequence cut short or continuation byte
// without a lead. The empty text and plain ASCII are.
bool IsStrictUtf8(std::string_view text);

// True when a name element (a part between backslashes) names a device on
// Windows: CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, in any case, with or
// without an extension, and with trailing blanks before it.
bool IsDeviceName(std::u16string_view element);

// True when name begins with a drive ("C:") or two backslashes.
bool IsCompletePath(std::u16string_view name);

// Why ExtractItemToFile refuses a name (backslash-separated), or nothing.
// Refused always: an empty name, an element of dots and blanks holding two
// dots or more (Windows drops the trailing ones, so ".. " is ".."), and a ":"
// anywhere but after the leading drive letter. fromArchive: the name is the
// archive's own, so a complete path is refused too. devicesMatter: elements
// that name devices are refused.
bool IsRefusedItemName(std::u16string_view name, bool fromArchive, bool devicesMatter);

// The path that name (backslash-separated) gives under the destination
// folder, or nothing when IsRefusedItemName refuses it. "." elements and
// empty ones are dropped, as other extractors drop them: "a\.\b.txt" and
// "a\\b.txt" give "a\b.txt", "\a.txt" gives "a.txt"; a trailing backslash
// (a folder) stays. The result is empty when nothing is left (".\"): the
// name stands for the destination folder itself. A complete path, which
// only a handler may choose, is returned as it is.
std::optional<std::u16string> DestinationPathOf(std::u16string_view name, bool fromArchive, bool devicesMatter);

}  // namespace za
