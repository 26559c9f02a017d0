// The file-system operations of the engine that are the same on every
// platform, over the backend's primitives (WideSystem.h).

#include "WideSysUtils.h"

#include <string>

namespace za {

namespace {

bool IsBlankOrControl(char16_t c) { return c <= u' '; }

std::u16string AsciiToWide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

bool WideFsFileExists(const std::u16string& path) {
  TWideFindData data;
  return WideFsGetFileData(path, data) && (data.Attributes & kAttrDirectory) == 0;
}

bool WideFsFolderExists(const std::u16string& path) {
  const std::uint32_t attributes = WideFsGetAttributesRaw(path);
  return attributes != kInvalidFileAttributes && (attributes & kAttrDirectory) != 0;
}

bool WideFsForceFolders(const std::u16string& path) {
  if (path.empty()) throw EWideFsError("Unable to create directory");
  std::u16string folder = path;
  if (folder.back() == u'\\') folder.pop_back();
  // A drive ("C:") or a root needs no work and must not reach the platform.
  if (folder.size() < 3 || WideFsFolderExists(folder)) return true;
  const std::u16string parent = WideFsFolderPart(folder);
  if (parent == folder) return true;
  // A bare relative name has nothing above it to force: it is made in the
  // current folder rather than recursing with an empty path, which raises.
  if (!parent.empty() && !WideFsForceFolders(parent)) return false;
  return WideFsCreateFolder(folder);
}

std::uint32_t WideFsGetAttributes(const std::u16string& path) { return WideFsGetAttributesRaw(path); }

bool WideFsSetAttributes(const std::u16string& path, std::uint32_t attributes) {
  return WideFsSetAttributesRaw(path, attributes);
}

bool WideFsDeleteFile(const std::u16string& path) { return WideFsDeleteFileRaw(path); }

bool WideFsMoveReplace(const std::u16string& from, const std::u16string& to) { return WideFsMoveReplaceRaw(from, to); }

bool WideFsRemoveFolder(const std::u16string& path) { return WideFsRemoveFolderRaw(path); }

bool WideFsHeldOpenByAnother(const std::u16string& path) {
  const TWideFsNativeHandle probe = WideFsCreateFile(
      path, kGenericWrite, kFileShareRead | kFileShareWrite | kFileShareDelete, kOpenExisting, kAttrNormal);
  if (probe != kInvalidNativeHandle) {
    WideFsHandleClose(probe);
    return false;
  }
  return WideFsLastError() == kErrorSharingViolation;
}

std::int32_t WideFsFileAge(const std::u16string& path) {
  TWideFindData data;
  if (!WideFsGetFileData(path, data) || (data.Attributes & kAttrDirectory) != 0) return -1;
  return WideFsFileTimeToDosLocal(data.LastWriteTime);
}

std::u16string WideFsCurrentFolder() { return WideFsCurrentFolderRaw(); }

std::u16string WideFsFullPath(const std::u16string& path) { return WideFsFullPathRaw(path); }

std::u16string WideFsSystemErrorText(std::uint32_t errorCode) {
  const std::u16string message = WideFsSystemMessageRaw(errorCode);
  std::size_t first = 0;
  std::size_t last = message.size();
  while (first < last && IsBlankOrControl(message[first])) ++first;
  while (last > first && IsBlankOrControl(message[last - 1])) --last;
  if (first < last) return message.substr(first, last - first);
  // The code is shown as the signed number the system's own tools print.
  return u"Unspecified error (" + AsciiToWide(std::to_string(static_cast<std::int32_t>(errorCode))) + u") from system.";
}

}  // namespace za
