#pragma once
// The files and folders of a target's folder, checked and sorted for the
// archive.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZaPackZip.h"

namespace za::pack {

// Every file and folder below folder (not folder itself), sorted by the
// bytes of their "/"-separated UTF-8 names, so that a folder comes before
// what it holds. shown is folder as messages show it. Raises ZaPackError
// "field: reason" for a symbolic link (or any reparse point), anything but
// a file or folder, a name that Windows cannot hold, two names in a folder
// that differ only in letter case, a file of 4 GiB or more, more than
// 65,535 items, and a folder that cannot be read.
std::vector<ZipItem> CollectFolder(const std::u16string& folder, const std::string& field, const std::string& shown);

// Why Windows cannot hold name as a file or folder name, or nothing: control
// characters and < > : " / \ | ? *, a full stop or blank at the end (Windows
// drops them), and device names (CON, NUL, COM1, ...).
std::optional<std::string> WindowsNameProblem(std::u16string_view name);

}  // namespace za::pack
