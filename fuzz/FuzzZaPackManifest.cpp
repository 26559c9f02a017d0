// Takes arbitrary bytes as the text of a zapack manifest and reads it as
// `zapack build` does, in the Western, the Japanese and the UTF-8 code page,
// against a folder of its own that holds the folders and the description
// file the example manifests name. A manifest that is refused must be
// refused with ZaPackError; one that is accepted must keep the promises of
// ParseManifest (texts that fit their areas, 1 to 32 lookups or the system
// folder), give back its texts when they are decoded from the code page,
// and come out of the trailer that EncodeTrailer writes for it exactly as
// the installer's trailer reader reads it.
//
// A text field of the manifest may name a file outside that folder
// (descriptionFile): it is read, as zapack would read it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzOutcome.h"
#include "ZaPackBuild.h"
#include "ZaPackManifest.h"
#include "ZaPackText.h"
#include "myRecord.h"

namespace {

using za::fuzz::Require;
using namespace za::pack;
namespace fs = std::filesystem;

// The folder the manifest lies in, made on first use and removed at exit.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "za-fuzz-manifest-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    m_root = pattern;
    for (const char* folder : {"payload/application", "payload/plugins", "payload/system", "docs"})
      fs::create_directories(m_root / folder);
    std::ofstream(m_root / "notes.txt") << "Notes\nSecond line\r\n";
    std::ofstream(m_root / "file.txt") << "not a folder";
    ManifestPath = EnginePath((m_root / "manifest.json").string());
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::u16string ManifestPath;

 private:
  fs::path m_root;
};

const std::vector<unsigned>& CodePages() {
  static const std::vector<unsigned> pages = [] {
    std::vector<unsigned> usable;
    for (unsigned page : {1252u, 932u, kUtf8CodePage})
      if (CodePageUsable(page)) usable.push_back(page);
    return usable;
  }();
  return pages;
}

// The lines the window shows for a description whose every break is CR LF.
std::vector<std::string> CrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
  }
  return lines;
}

// The manifest's own text of a field, as the parser gave it, after a trip
// through the code page: a code page stores some characters as one of its
// own look-alikes (CP932 stores the wave dash U+301C as the full-width
// tilde U+FF5E), and the installer shows that one, as Windows does.
std::string ThroughCodePage(std::string_view utf8, unsigned codePage) {
  const std::optional<std::string> bytes = EncodeText(utf8, codePage);
  Require(bytes.has_value(), "an accepted text can be written in the code page");
  return DecodeText(*bytes, codePage);
}

std::string Text(const nlohmann::json& value, unsigned codePage) {
  return ThroughCodePage(value.get_ref<const std::string&>(), codePage);
}

void CheckTexts(const Manifest& manifest, const nlohmann::json& root, unsigned codePage) {
  if (root.contains("description"))
    Require(DecodeText(manifest.Description, codePage) ==
                ThroughCodePage(WithCrLf(root["description"].get_ref<const std::string&>()), codePage),
            "the description decodes to the manifest's text");
  for (std::size_t i = 0; i < manifest.Watched.size(); ++i) {
    const std::string& watched = manifest.Watched[i];
    Require(!watched.empty() && watched.size() <= installer::kMaxWatchedNameLength,
            "a watched name has 1 to 127 bytes");
    Require(DecodeText(watched, codePage) == Text(root["watched"][i], codePage), "a watched name decodes to its text");
  }
  for (std::size_t t = 0; t < manifest.Targets.size(); ++t) {
    const ManifestTarget& target = manifest.Targets[t];
    const nlohmann::json& given = root["targets"][t];
    Require(target.Name.size() <= installer::kMaxTextLength, "a target name has at most 255 bytes");
    Require(DecodeText(target.Name, codePage) == Text(given["name"], codePage), "a target name decodes to its text");
    Require(target.System32 ? target.Lookups.empty() : !target.Lookups.empty() && target.Lookups.size() <= kMaxLookups,
            "a target has the system folder or 1 to 32 lookups");
    for (std::size_t k = 0; k < target.Lookups.size(); ++k) {
      const ManifestLookup& lookup = target.Lookups[k];
      Require(!lookup.Key.empty() && lookup.Key.size() <= installer::kMaxTextLength &&
                  lookup.Value.size() <= installer::kMaxTextLength,
              "a lookup has a key of 1 to 255 bytes and a value of at most 255");
      Require(DecodeText(lookup.Key, codePage) == Text(given["lookups"][k]["key"], codePage) &&
                  DecodeText(lookup.Value, codePage) == Text(given["lookups"][k]["value"], codePage),
              "a lookup decodes to its texts");
    }
  }
}

void CheckTrailer(const Manifest& manifest) {
  std::vector<ArchivePlace> places;
  for (std::size_t t = 0; t < manifest.Targets.size(); ++t)
    places.push_back({16, 8 * static_cast<std::int64_t>(t), static_cast<std::int32_t>(t)});
  const std::vector<std::uint8_t> trailer = EncodeTrailer(manifest, places);
  Require(static_cast<std::int64_t>(trailer.size()) == TrailerSize(manifest), "TrailerSize is the trailer's size");

  std::vector<std::uint8_t> package(16 + 8 * manifest.Targets.size(), 0);
  package.insert(package.end(), trailer.begin(), trailer.end());
  za::TZAMemoryStream file(package);
  const installer::TrailerResult read = installer::ParsePackageTrailer(file, 0);
  Require(read.Damage == installer::TrailerDamage::tdNone, "the installer accepts the trailer");
  const installer::PackageContents& contents = read.Contents;
  Require(contents.DescriptionLines == CrLfLines(manifest.Description), "the installer shows the description's lines");
  Require(contents.WatchedModules == manifest.Watched, "the installer watches the manifest's names");
  Require(contents.TargetRecords.size() == manifest.Targets.size(), "one record per target");
  for (std::size_t t = 0; t < manifest.Targets.size(); ++t) {
    const ManifestTarget& target = manifest.Targets[t];
    const installer::TargetRecord& record = contents.TargetRecords[t];
    Require(record.TargetName() == target.Name && (record.Required() != 0) == target.Required,
            "a record holds its target's name and whether it is required");
    Require((record.TargetFolder() == installer::kSystemFolderTarget) == target.System32,
            "a record names the system folder exactly for a system32 target");
    std::size_t k = 0;
    while (k < installer::kRegistryLookupCount && !record.KeyPath(k).empty()) {
      Require(k < target.Lookups.size() && record.KeyPath(k) == target.Lookups[k].Key &&
                  record.ValueName(k) == target.Lookups[k].Value,
              "a record's lookups are its target's");
      ++k;
    }
    Require(k == target.Lookups.size(), "the installer reads every lookup of the target");
    Require(record.ArchiveOffset() == places[t].Offset && record.ArchiveSize() == places[t].Size &&
                record.FileCount() == places[t].Files,
            "a record holds its archive's place");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox sandbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (unsigned codePage : CodePages()) {
    Manifest manifest;
    try {
      manifest = ParseManifest(text, sandbox.ManifestPath, codePage);
    } catch (const ZaPackError&) {
      continue;
    }
    // Accepted text is valid JSON: the fields are read back from it.
    const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, true);
    CheckTexts(manifest, root, codePage);
    CheckTrailer(manifest);
  }
  return 0;
}
