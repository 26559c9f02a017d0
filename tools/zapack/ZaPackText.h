#pragma once
// What every part of zapack shares: its error, texts in a Windows code page,
// and paths as the engine takes them.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace za::pack {

// A failure that ends the command: the message is one line of UTF-8 text,
// for most failures "field: reason" (such as
// `targets[1].lookups[3].key: longer than 255 bytes`).
class ZaPackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr unsigned kDefaultCodePage = 1252;
inline constexpr unsigned kUtf8CodePage = 65001;

// True when texts can be converted to the code page here (65001 always).
bool CodePageUsable(unsigned codePage);
// UTF-8 text as bytes of the code page; nothing when a character has no
// exact form there.
std::optional<std::string> EncodeText(std::string_view utf8, unsigned codePage);
// Code page bytes as UTF-8; bytes without a character become U+FFFD.
std::string DecodeText(std::string_view bytes, unsigned codePage);

// The text of a manifest field in the code page, checked: no NUL, every
// character representable, at most maxBytes bytes once converted (0: no
// limit). Raises ZaPackError "field: reason".
std::string FieldText(const std::string& field, std::string_view utf8, unsigned codePage, std::size_t maxBytes);

// A path given by the user or the manifest ("/" and "\" both separate) as
// the engine takes it: UTF-16 with backslashes.
std::u16string EnginePath(std::string_view utf8);
std::u16string EnginePath(std::u16string_view path);
// True for "\x", "\\server" and "C:..." (after EnginePath).
bool IsAbsolutePath(std::u16string_view path);
// path relative to the folder of file (or path itself when it is absolute).
std::u16string BesideFile(const std::u16string& file, const std::u16string& path);
// A path or name quoted for a message: "payload/x".
std::string Quoted(std::string_view utf8);
std::string Quoted(std::u16string_view text);

}  // namespace za::pack
