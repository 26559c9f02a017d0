#pragma once
// The package manifest: a UTF-8 JSON file (comments allowed) that names the
// description, the watched programs and libraries, and the targets with
// their folders. Paths in it count from the manifest's own folder; "/" and
// "\" both separate folders.
//
//   {
//     "description": "Text shown in the window.\nSecond line.",
//     "watched": ["App.exe", "helper.dll"],
//     "targets": [
//       { "name": "Program", "required": true, "folder": "payload/program",
//         "lookups": [ { "key": "SOFTWARE\\Vendor\\App", "value": "InstallDir" } ] },
//       { "name": "Shared library", "required": false, "folder": "payload/system", "system32": true }
//     ]
//   }
//
// "descriptionFile": "notes.txt" (a UTF-8 file) may stand instead of
// "description"; exactly one of the two is given. "watched" and "targets"
// may be missing or empty. A target has "name" and "folder", "required"
// (default true), and either "system32": true or 1 to 32 "lookups" of "key"
// and "value".

#include <string>
#include <string_view>
#include <vector>

namespace za::pack {

inline constexpr std::size_t kMaxLookups = 32;

struct ManifestLookup {
  std::string Key;    // code page bytes
  std::string Value;  // code page bytes
};

struct ManifestTarget {
  std::string Field;  // "targets[0]", for messages
  std::string Name;   // code page bytes
  bool Required = true;
  bool System32 = false;
  std::vector<ManifestLookup> Lookups;  // empty when System32
  std::string FolderText;               // as the manifest gives it (UTF-8)
  std::u16string Folder;                // on disk, engine form
};

struct Manifest {
  std::string Description;  // code page bytes, every line break CR LF
  std::vector<std::string> Watched;
  std::vector<ManifestTarget> Targets;
};

// Checks the manifest text and converts its texts to the code page.
// Relative paths count from the folder of manifestPath. Every field is
// checked: no unknown fields, the right types, texts that the code page can
// represent and that fit their areas (watched names 127 bytes, names, keys
// and values 255), 1 to 32 lookups or "system32": true, each folder
// existing and being a folder (what it holds is checked when it is packed).
// Raises ZaPackError "field: reason", such as
// `targets[1].lookups[3].key: longer than 255 bytes (...)` or
// `targets[0].folder: "payload/x" does not exist`.
Manifest ParseManifest(std::string_view json, const std::u16string& manifestPath, unsigned codePage);

// Reads the manifest file, then ParseManifest. shown is the path as the user
// gave it.
Manifest ReadManifest(const std::u16string& manifestPath, const std::string& shown, unsigned codePage);

// Every CR LF, lone CR and lone LF made CR LF.
std::string WithCrLf(std::string_view text);

}  // namespace za::pack
