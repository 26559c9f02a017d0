#include "misc.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>

#include "WideSystem.h"

namespace installer {

namespace {

constexpr int kSnapshotAttempts = 5;
constexpr std::uint32_t kSnapshotPauseMs = 500;

constexpr char kQuote = '"';

// Walks the text by characters of the ANSI code page: the second byte of a
// double-byte character may be an ASCII letter or a backslash and must
// neither change nor split the text.
std::string MapAscii(std::string_view text, char from, char to) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size(); i += za::AnsiCharLength(result, i)) {
    char& c = result[i];
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  }
  return result;
}

std::size_t NameStart(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); i += za::AnsiCharLength(path, i)) {
    if (path[i] == '\\' || path[i] == ':') start = i + 1;
  }
  return start;
}

// The identifier of the first entry of one snapshot that is the wanted
// program. Both wanted texts are already upper-cased.
std::optional<std::uint32_t> FindInSnapshot(const std::vector<ProcessEntry>& entries, const std::string& name,
                                            const std::string& folder) {
  for (const ProcessEntry& entry : entries) {
    if (UpperCaseAscii(NamePart(entry.ExeFile)) != name) continue;
    if (UpperCaseAscii(FolderPart(entry.ExeFile)) != folder) continue;
    return entry.ProcessId;
  }
  return std::nullopt;
}

}  // namespace

std::string UpperCaseAscii(std::string_view text) { return MapAscii(text, 'a', 'A'); }

std::string LowerCaseAscii(std::string_view text) { return MapAscii(text, 'A', 'a'); }

std::string FolderPart(std::string_view path) { return std::string(path.substr(0, NameStart(path))); }

std::string NamePart(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::uint32_t FindProcessId(OsServices& os, const std::string& wantedName, const std::string& wantedFolder) {
  const std::string name = UpperCaseAscii(wantedName);
  const std::string folder = UpperCaseAscii(wantedFolder);
  std::uint32_t result = 0;
  for (int attempt = 0; result == 0 && attempt < kSnapshotAttempts; ++attempt) {
    if (os.SnapshotFunctionsAvailable()) {
      if (const auto entries = os.TakeProcessSnapshot()) {
        result = FindInSnapshot(*entries, name, folder).value_or(0);
      }
    }
    // Every attempt pauses, the successful one too: a program found at once
    // still costs one pause.
    os.Sleep(kSnapshotPauseMs);
  }
  return result;
}

bool IsProgramRunning(OsServices& os, const std::string& path) {
  try {
    return FindProcessId(os, UpperCaseAscii(NamePart(path)), FolderPart(path)) != 0;
  } catch (...) {
    // A program that cannot be looked for counts as not running.
    return false;
  }
}

bool IsLibraryLoaded(OsServices& os, const std::string& name) { return os.IsModuleLoaded(name); }

std::string ReadRegistryString(OsServices& os, std::string_view keyPath, const std::string& valueName) {
  if (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
  const RegistryValue value = os.ReadRegistryValue(std::string(keyPath), valueName);
  switch (value.Status) {
    case RegistryValue::State::rsMissing:
    case RegistryValue::State::rsSizeUnknown:
      return {};
    case RegistryValue::State::rsDataUnreadable:
      throw ERegistryError("Failed to get data for '" + valueName + "'");
    case RegistryValue::State::rsRead:
      break;
  }
  // An empty value is no text whatever its type.
  if (value.Data.empty()) return {};
  if (value.Type != kRegSz && value.Type != kRegExpandSz) {
    throw ERegistryError("Invalid data type for '" + valueName + "'");
  }
  std::string text(value.Data.begin(), value.Data.end());
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::string GetSystemFolder(OsServices& os) { return os.SystemFolder(); }

namespace {

// One splitter for the ANSI and the wide command line.
template <typename Char>
std::vector<std::basic_string<Char>> SplitArguments(std::basic_string_view<Char> commandLine) {
  constexpr Char kNul = 0;
  constexpr auto quote = static_cast<Char>(kQuote);
  // The platform hands the command line over as a C string: a NUL ends it.
  commandLine = commandLine.substr(0, commandLine.find(kNul));
  const std::size_t end = commandLine.size();
  auto at = [&](std::size_t i) { return i < end ? commandLine[i] : kNul; };
  // Separators are the codes 1 to 32. Compared unsigned, so that bytes from
  // 0x80 up (letters of the ANSI code page, lead bytes) belong to arguments.
  auto separator = [](Char c) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return code >= 1 && code <= 32;
  };

  std::vector<std::basic_string<Char>> arguments;
  std::size_t pos = 0;
  for (;;) {
    // Separators and pairs of quotes before an argument are skipped, in any
    // mix; so "" can never give an empty argument.
    for (;;) {
      while (pos < end && separator(commandLine[pos])) ++pos;
      if (at(pos) == quote && at(pos + 1) == quote) {
        pos += 2;
      } else {
        break;
      }
    }
    if (pos >= end) break;

    std::basic_string<Char> argument;
    while (pos < end && !separator(commandLine[pos])) {
      if (commandLine[pos] == quote) {
        ++pos;
        while (pos < end && commandLine[pos] != quote) argument += commandLine[pos++];
        if (pos < end) ++pos;
      } else {
        argument += commandLine[pos++];
      }
    }
    // Only a lone quote at the very end gives nothing; the runtime's count
    // of arguments stops there.
    if (argument.empty()) break;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) { return SplitArguments(commandLine); }

std::vector<std::u16string> SplitCommandLineWide(std::u16string_view commandLine) {
  return SplitArguments(commandLine);
}

}  // namespace installer
