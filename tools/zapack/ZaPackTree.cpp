// Walking a target's folder: the checks on names, links and sizes, and the
// sort by path.

#include "ZaPackTree.h"

#include <algorithm>
#include <map>

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZaPackPlatform.h"
#include "ZaPackText.h"
#include "ZipArchiverNames.h"

namespace za::pack {

namespace {

// A folder that was found but not yet listed. Both fields grow in step, so each item gets its disk
// path and its archive name without one being derived from the other.
struct Pending {
  std::u16string path;  // on disk, engine form
  std::string name;     // "/"-separated UTF-8 below the root, ending with "/"; empty for the root
};

}  // namespace

// The first problem found is the one returned: "a:b." is reported for its colon, not for the full
// stop. The texts are predicates, as CollectFolder puts them behind the quoted name.
std::optional<std::string> WindowsNameProblem(std::u16string_view name) {
  for (char16_t c : name)
    if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos)
      return "has a character that Windows does not allow in file names";
  if (!name.empty() && (name.back() == u'.' || name.back() == u' '))
    return "ends with a full stop or a blank, which Windows drops";
  if (IsDeviceName(name)) return "is a device name on Windows";
  return std::nullopt;
}

// The walk uses its own stack instead of recursion, so deep trees do not use up the call stack.
// The order of visits does not matter for the result, because the list is sorted at the end.
std::vector<ZipItem> CollectFolder(const std::u16string& folder, const std::string& field, const std::string& shown) {
  std::string shownRoot = shown;
  while (shownRoot.size() > 1 && (shownRoot.back() == '/' || shownRoot.back() == '\\')) shownRoot.pop_back();
  const auto shownOf = [&](const std::string& name) {
    std::string relative = name;
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    return shownRoot + "/" + relative;
  };
  // Always throws; the code behind each call relies on not being reached.
  const auto fail = [&](const std::string& name, const std::string& reason) {
    throw ZaPackError(field + ": " + Quoted(shownOf(name)) + " " + reason);
  };

  std::vector<ZipItem> items;
  std::vector<Pending> pending{{folder, std::string()}};
  while (!pending.empty()) {
    // Moved out before pop_back, because the subfolders found below are pushed onto the same
    // vector and could move its elements.
    const Pending current = std::move(pending.back());
    pending.pop_back();
    std::vector<FolderEntry> entries;
    std::string error;
    if (!ListFolder(current.path, entries, error)) {
      // The root has an empty name, for which shownOf would give the root with a stray "/" at its
      // end.
      if (current.name.empty()) throw ZaPackError(field + ": " + Quoted(shownRoot) + " cannot be read: " + error);
      fail(current.name, "cannot be read: " + error);
    }
    // Names that Windows would take for the same one.
    std::map<std::u16string, std::string> folded;
    for (const FolderEntry& entry : entries) {
      const std::string name = current.name + Utf16ToUtf8(entry.Name);
      if (entry.Type == FolderEntry::Kind::Link) fail(name, "is a symbolic link");
      if (entry.Type == FolderEntry::Kind::Other) fail(name, "is neither a file nor a folder");
      if (const auto problem = WindowsNameProblem(entry.Name)) fail(name, *problem);
      // The map belongs to one folder, so equal names in different folders do not clash. With
      // "ReadMe" and "README", the second emplace adds nothing and other points at the first.
      const auto [other, added] = folded.emplace(WideUpperCase(entry.Name), name);
      if (!added) {
        // Ordering the two names keeps the message the same whichever of them the system lists
        // first.
        const auto [first, second] = std::minmax(other->second, name);
        throw ZaPackError(field + ": " + Quoted(shownOf(first)) + " and " + Quoted(shownOf(second)) +
                          " differ only in letter case");
      }
      std::u16string path = current.path;
      if (!path.empty() && path.back() != u'\\') path += u'\\';
      path += entry.Name;
      ZipItem item;
      item.Folder = entry.Type == FolderEntry::Kind::Folder;
      item.Name = item.Folder ? name + "/" : name;
      item.ReadOnly = entry.ReadOnly;
      item.Shown = shownOf(name);
      item.Size = entry.Size;
      item.LastWriteTime = entry.LastWriteTime;
      if (!item.Folder && item.Size > kMaxZipFileSize)
        fail(name, "is 4 GiB or larger, more than an archive without Zip64 can hold");
      // Must come before the moves below: path and item.Name are copied here, and would be left
      // unspecified afterwards.
      if (item.Folder) pending.push_back({path, item.Name});
      item.Path = std::move(path);
      items.push_back(std::move(item));
      // Tested after each item, so a huge tree ends the walk at the first item over the limit
      // instead of being listed to its end.
      if (items.size() > kMaxZipEntries)
        throw ZaPackError(field + ": " + Quoted(shownRoot) +
                          " holds more than the 65,535 files and folders that an archive without Zip64 can hold");
    }
  }
  // std::string compares its characters as unsigned bytes. The "/" at the end of a folder's name
  // makes it a prefix of its contents, so "a/" sorts before "a/b", while "a.txt" sorts before both
  // because "." is 2E and "/" is 2F.
  std::sort(items.begin(), items.end(), [](const ZipItem& a, const ZipItem& b) { return a.Name < b.Name; });
  return items;
}

}  // namespace za::pack
