// Reading and checking the manifest, with an error that names the field.

#include "ZaPackManifest.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZaPackPlatform.h"
#include "ZaPackText.h"
#include "myRecord.h"

namespace za::pack {

namespace {

using Json = nlohmann::json;

// The checks pass a field path down as text and extend it step by step, so an error can name the
// exact place: Indexed("targets", 1), then Member with "lookups", then Indexed with 3 gives
// "targets[1].lookups[3]".
std::string Indexed(const std::string& field, std::size_t index) { return field + "[" + std::to_string(index) + "]"; }
// An empty field stands for the root object, whose keys are shown without a leading dot:
// Member("", "watched") gives "watched".
std::string Member(const std::string& field, std::string_view key) {
  return field.empty() ? std::string(key) : field + "." + std::string(key);
}

// Runs before any lookup in the object. Find reports nothing found in a value that is not an
// object, so without this check a target given as a number would be reported as a missing "name".
void CheckObject(const Json& value, const std::string& field, std::initializer_list<std::string_view> known) {
  if (!value.is_object()) throw ZaPackError(field + ": must be an object");
  for (const auto& [key, unused] : value.items()) {
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || key == k;
    if (!isKnown) throw ZaPackError(Member(field, key) + ": unknown field");
  }
}

// Returns a pointer into object, valid as long as the parsed document lives unchanged. Null means
// that the key is absent; a key whose value is JSON null is found, and then fails the caller's
// type check instead.
const Json* Find(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns a reference to the text inside the parsed document, not a copy, so it must not outlive
// the root that ParseManifest holds.
const std::string& String(const Json& value, const std::string& field) {
  if (!value.is_string()) throw ZaPackError(field + ": must be a string");
  return value.get_ref<const std::string&>();
}

// An empty string passes here; callers that cannot use one, as for a lookup's key or a target's
// folder, check for it themselves.
const std::string& RequiredString(const Json& object, const char* key, const std::string& field) {
  const Json* value = Find(object, key);
  if (value == nullptr) throw ZaPackError(Member(field, key) + ": missing");
  return String(*value, Member(field, key));
}

// Nothing is converted: 1 or "true" is refused.
bool Boolean(const Json& value, const std::string& field) {
  if (!value.is_boolean()) throw ZaPackError(field + ": must be true or false");
  return value.get<bool>();
}

// Null means the key is missing, which differs from an empty array. Target relies on this: an
// empty "lookups" beside "system32": true still counts as giving both.
const Json::array_t* OptionalArray(const Json& object, const char* key, const std::string& field) {
  const Json* value = Find(object, key);
  if (value == nullptr) return nullptr;
  if (!value->is_array()) throw ZaPackError(Member(field, key) + ": must be an array");
  return &value->get_ref<const Json::array_t&>();
}

// Turns a standard exception into nullopt plus a message, so that each caller can put its own
// field or file name in front of the reason.
std::optional<std::string> ReadWholeFile(const std::u16string& path, std::string& error) {
  try {
    za::TWideFileStream file(path, za::fmOpenRead | za::fmShareDenyWrite);
    const std::int64_t size = file.Size();
    // Checked before the buffer is allocated. The limit is 2147483648 bytes, and a file of exactly
    // that size still passes.
    if (size > (std::int64_t{1} << 31)) {
      error = "the file is too large";
      return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    file.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  } catch (const std::exception& e) {
    // The exception's text is taken as ANSI bytes and made UTF-8, the form in which the other
    // messages are put together.
    error = Utf16ToUtf8(za::AnsiToWide(e.what()));
    return std::nullopt;
  }
}

std::string Description(const Json& root, const std::u16string& manifestPath, unsigned codePage) {
  const Json* text = Find(root, "description");
  const Json* file = Find(root, "descriptionFile");
  if (text != nullptr && file != nullptr)
    throw ZaPackError("description: give either \"description\" or \"descriptionFile\", not both");
  if (text == nullptr && file == nullptr)
    throw ZaPackError("description: missing; give \"description\" or \"descriptionFile\"");
  // Line breaks are made CR LF before FieldText, so it gets the text in its final length.
  if (text != nullptr) return FieldText("description", WithCrLf(String(*text, "description")), codePage, 0);

  const std::string& name = String(*file, "descriptionFile");
  if (name.empty()) throw ZaPackError("descriptionFile: empty");
  std::string error;
  std::optional<std::string> bytes = ReadWholeFile(BesideFile(manifestPath, EnginePath(name)), error);
  if (!bytes) throw ZaPackError("descriptionFile: " + Quoted(name) + " cannot be read: " + error);
  // A byte order mark would otherwise become the first character of the description.
  if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  // Bytes that are not valid UTF-8 do not come back unchanged from a trip through UTF-16, so
  // comparing the result with the input finds them.
  if (Utf16ToUtf8(Utf8ToUtf16(*bytes)) != *bytes)
    throw ZaPackError("descriptionFile: " + Quoted(name) + " is not UTF-8 text");
  return FieldText("descriptionFile", WithCrLf(*bytes), codePage, 0);
}

// A missing list and an empty one both give an empty vector.
std::vector<std::string> Watched(const Json& root, unsigned codePage) {
  std::vector<std::string> watched;
  const Json::array_t* list = OptionalArray(root, "watched", "");
  if (list == nullptr) return watched;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string field = Indexed("watched", i);
    const std::string& text = String((*list)[i], field);
    if (text.empty()) throw ZaPackError(field + ": empty");
    watched.push_back(FieldText(field, text, codePage, installer::kMaxWatchedNameLength));
  }
  return watched;
}

ManifestLookup Lookup(const Json& value, const std::string& field, unsigned codePage) {
  CheckObject(value, field, {"key", "value"});
  ManifestLookup lookup;
  const std::string& key = RequiredString(value, "key", field);
  // An empty key path would end the list of lookups.
  if (key.empty()) throw ZaPackError(Member(field, "key") + ": empty");
  lookup.Key = FieldText(Member(field, "key"), key, codePage, installer::kMaxTextLength);
  // Unlike the key, an empty value name is not refused by a check here.
  lookup.Value =
      FieldText(Member(field, "value"), RequiredString(value, "value", field), codePage, installer::kMaxTextLength);
  return lookup;
}

// Checks the target's own fields first and asks the disk about its folder last. The first fault
// raises ZaPackError, so a target is returned complete or not at all.
ManifestTarget Target(const Json& value, const std::string& field, const std::u16string& manifestPath,
                      unsigned codePage) {
  CheckObject(value, field, {"name", "required", "folder", "system32", "lookups"});
  ManifestTarget target;
  target.Field = field;
  target.Name =
      FieldText(Member(field, "name"), RequiredString(value, "name", field), codePage, installer::kMaxTextLength);
  // An absent key leaves the default from ManifestTarget: Required stays true and System32 false.
  if (const Json* required = Find(value, "required")) target.Required = Boolean(*required, Member(field, "required"));
  if (const Json* system32 = Find(value, "system32")) target.System32 = Boolean(*system32, Member(field, "system32"));

  const Json::array_t* lookups = OptionalArray(value, "lookups", field);
  // The test is on the value, not on the key's presence: "system32": false with lookups is
  // accepted, while false without lookups fails the next check.
  if (target.System32 && lookups != nullptr)
    throw ZaPackError(field + ": give either \"system32\": true or \"lookups\", not both");
  if (!target.System32 && lookups == nullptr)
    throw ZaPackError(field + ": give either \"system32\": true or \"lookups\"");
  if (lookups != nullptr) {
    const std::string lookupsField = Member(field, "lookups");
    if (lookups->empty()) throw ZaPackError(lookupsField + ": empty; give 1 to 32 lookups");
    // 32 lookups pass and 33 are refused. The messages spell the limit out as text, so they must
    // change together with kMaxLookups.
    if (lookups->size() > kMaxLookups)
      throw ZaPackError(lookupsField + ": " + std::to_string(lookups->size()) + " lookups, at most 32");
    for (std::size_t k = 0; k < lookups->size(); ++k)
      target.Lookups.push_back(Lookup((*lookups)[k], Indexed(lookupsField, k), codePage));
  }

  const std::string folderField = Member(field, "folder");
  target.FolderText = RequiredString(value, "folder", field);
  if (target.FolderText.empty()) throw ZaPackError(folderField + ": empty");
  // FolderText keeps the manifest's spelling for messages; Folder is the path resolved from the
  // manifest's folder, and the one used on disk.
  target.Folder = BesideFile(manifestPath, EnginePath(target.FolderText));
  switch (KindOfPath(target.Folder)) {
    case PathKind::Missing:
      throw ZaPackError(folderField + ": " + Quoted(target.FolderText) + " does not exist");
    case PathKind::File:
    case PathKind::Other:
      throw ZaPackError(folderField + ": " + Quoted(target.FolderText) + " is not a folder");
    case PathKind::Folder:
      break;
  }
  return target;
}

// The parser's message without its "[json.exception...] " tag.
std::string ParseErrorText(const std::string& what) {
  const std::size_t tagEnd = what.find("] ");
  return what.starts_with("[json.exception") && tagEnd != std::string::npos ? what.substr(tagEnd + 2) : what;
}

}  // namespace

// For example, "a\nb\rc\r\n" becomes "a\r\nb\r\nc\r\n". Text that already has CR LF throughout
// comes out unchanged, so a second pass does no harm.
std::string WithCrLf(std::string_view text) {
  std::string out;
  // The extra sixteenth is only a guess at the room for added characters; the string still grows
  // when there are more breaks.
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // Steps over the LF of a pair so that it gives one break, not two. The length test keeps a
      // CR at the very end from reading past the text.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Manifest ParseManifest(std::string_view json, const std::u16string& manifestPath, unsigned codePage) {
  Json root;
  try {
    // The arguments mean no callback, exceptions on, and comments skipped as if they were blanks.
    root = Json::parse(json.begin(), json.end(), nullptr, true, true);
  } catch (const Json::exception& e) {
    // Not only parse_error: a number beyond the range of a double ("1e999")
    // is refused with out_of_range.
    throw ZaPackError("not valid JSON: " + ParseErrorText(e.what()));
  }
  // The root has no field name to show, so it gets its own messages here instead of going through
  // CheckObject.
  if (!root.is_object()) throw ZaPackError("the manifest must be a JSON object");
  for (const auto& [key, unused] : root.items())
    if (key != "description" && key != "descriptionFile" && key != "watched" && key != "targets")
      throw ZaPackError(key + ": unknown field");

  Manifest manifest;
  manifest.Description = Description(root, manifestPath, codePage);
  manifest.Watched = Watched(root, codePage);
  if (const Json::array_t* targets = OptionalArray(root, "targets", "")) {
    for (std::size_t t = 0; t < targets->size(); ++t)
      manifest.Targets.push_back(Target((*targets)[t], Indexed("targets", t), manifestPath, codePage));
  }
  return manifest;
}

// Puts the manifest's shown path in front of each ZaPackError, as in `m.json: targets[0].name:
// missing`. Exceptions of other types pass through unchanged.
Manifest ReadManifest(const std::u16string& manifestPath, const std::string& shown, unsigned codePage) {
  std::string error;
  const std::optional<std::string> text = ReadWholeFile(manifestPath, error);
  if (!text) throw ZaPackError(Quoted(shown) + " cannot be read: " + error);
  try {
    return ParseManifest(*text, manifestPath, codePage);
  } catch (const ZaPackError& e) {
    throw ZaPackError(shown + ": " + e.what());
  }
}

}  // namespace za::pack
