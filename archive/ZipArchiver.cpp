// The archiver component's settings, opening and closing, and the search
// over the items of the open archive.

#include "ZipArchiver.h"

#include <stdexcept>

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZAStrFunc.h"
#include "ZipFormat.h"

namespace za {

namespace {

constexpr char16_t kEngineVersion[] = u"1.0 Standard";

// The folder of a name for the non-recursive search: "/" as backslash, up to
// and including the last backslash or colon, lower-cased.
std::u16string SearchFolderOf(std::u16string_view name) {
  return WideLowerCase(WideFsFolderPart(SlashesToBackslashes(name)));
}

std::u16string UpToFirstZero(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

}  // namespace

TZABaseArchiver::TZABaseArchiver(TZAComponent* owner) : TZAComponent(owner) {
  SetCompressionLevel(TZACompressionLevel::clFastest);
  m_isOpen = false;
  ExtractCorruptedFiles = false;
  m_rebuildDamagedDirectory = true;
  m_spanningMode = TZASpanningMode::smNone;
  Zip64Mode = TZip64Mode::zmAuto;
  UnicodeFilenames = true;
}

TZABaseArchiver::~TZABaseArchiver() { CloseArchiveStream(); }

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel level) {
  m_compressionLevel = level;
  switch (level) {
    case TZACompressionLevel::clNone:
      m_compressionMode = 0;
      break;
    case TZACompressionLevel::clFastest:
      m_compressionMode = 1;
      break;
    case TZACompressionLevel::clNormal:
      m_compressionMode = 6;
      break;
    case TZACompressionLevel::clMax:
      m_compressionMode = 9;
      break;
  }
  UpdateMethodCode();
}

void TZABaseArchiver::SetCompressionMode(std::uint8_t mode) {
  if (mode > 9) throw EZAException::Create(native::kCompressionMode, this);
  m_compressionMode = mode;
  if (mode == 0)
    m_compressionLevel = TZACompressionLevel::clNone;
  else if (mode <= 3)
    m_compressionLevel = TZACompressionLevel::clFastest;
  else if (mode <= 6)
    m_compressionLevel = TZACompressionLevel::clNormal;
  else
    m_compressionLevel = TZACompressionLevel::clMax;
  UpdateMethodCode();
}

std::u16string TZABaseArchiver::CurrentVersion() const { return kEngineVersion; }

void TZABaseArchiver::SetSpanningMode(TZASpanningMode mode) {
  if (m_isOpen) throw std::runtime_error("Cannot set spanning mode on open archive");
  m_spanningMode = mode;
}

void TZABaseArchiver::UpdateMethodCode() { m_methodCode = 0xFFFF; }

void TZABaseArchiver::WriteEmptyDirectory() {
  std::uint8_t record[zipformat::kEndRecordLen] = {};
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(zipformat::kEndRecordSig >> (8 * i));
  m_openStream->WriteBuffer(record, sizeof record);
}

void TZABaseArchiver::OpenArchiveStream(TZAStream& stream, bool create) {
  if (m_spanningMode != TZASpanningMode::smNone) throw EZAException::Create(native::kStreamSpanning, this);
  CloseArchiveStream();
  m_streamIsExternal = true;
  if (create) stream.SetSize(0);
  // Attached before the directory is read, so that a failed read leaves both
  // to CloseArchiveStream.
  m_dirManager = std::make_unique<TZADirManager>(stream, this, create);
  m_openStream = &stream;
  if (create) {
    WriteEmptyDirectory();
  } else {
    m_dirManager->ReadDirectory();
  }
  m_isOpen = true;
  if (AfterOpen) AfterOpen(this);
}

void TZABaseArchiver::CloseArchiveStream() {
  if (m_isOpen) {
    // Closing also runs from the destructor and must not raise; an archive
    // whose stream is empty gets an empty directory, and a failure to write it
    // leaves the stream as it is.
    try {
      if (m_openStream != nullptr && m_openStream->Size() == 0) WriteEmptyDirectory();
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): closing is best effort by contract
    }
    m_isOpen = false;
  }
  // Streams are only ever given by the caller, so none is freed here.
  m_openStream = nullptr;
  m_dirManager.reset();
}

bool TZABaseArchiver::SearchFrom(TZAArchiveItem& item, std::int32_t start) {
  TZADirArray& entries = m_dirManager->Entries;
  TInternalSearchRec& rec = item.SearchState;
  const std::u16string searchFolder =
      Options.Recurse ? std::u16string() : SearchFolderOf(UpToFirstZero(rec.SearchPath));
  constexpr std::uint32_t kFilteredAttrs = 0x02 | 0x04 | 0x08 | 0x10;  // hidden, system, volume, directory
  for (std::int32_t i = start; i < entries.EntryCount(); ++i) {
    const TDirItem& entry = entries.EntryAt(i);
    if (!Options.Recurse) {
      std::u16string_view name = entry.EntryName;
      if (!name.empty() && name.back() == u'/') name.remove_suffix(1);
      if (SearchFolderOf(name) != searchFolder) continue;
    }
    if (!ItemMatches(entry, rec, m_fileMasks, m_exclusionMasks)) continue;
    if ((entry.ExternalAttr & kFilteredAttrs & ~rec.FindAttributes) != 0) continue;

    rec.CurrentIndex = i;
    std::u16string path = SlashesToBackslashes(entry.EntryName);
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    item.ItemFolder = WideFsFolderPart(path);
    item.ItemName = path.substr(item.ItemFolder.size());
    item.PackedSize = entry.PackedSize();
    item.UnpackedSize = entry.UnpackedSize();
    if (item.UnpackedSize > 0) {
      item.PackRatio = (1.0 - static_cast<double>(item.PackedSize) / static_cast<double>(item.UnpackedSize)) * 100.0;
      if (item.PackRatio < 0) item.PackRatio = 0;
    } else {
      item.PackRatio = 100;
    }
    item.IsEncrypted = entry.IsEncrypted();
    item.ModDate = entry.ModDate;
    item.ModTime = entry.ModTime;
    item.Crc32Value = entry.Crc32Value;
    item.Attributes = entry.ExternalAttr;
    item.ItemComment = entry.EntryComment;
    return true;
  }
  return false;
}

bool TZABaseArchiver::FindFirstItem(TZAArchiveItem& item) {
  if (!m_isOpen) throw EZAException::Create(native::kNotOpen, this);
  item.SearchState.UseComponentMasks = true;
  item.SearchState.FindAttributes = Options.SearchAttr;
  item.SearchState.CurrentIndex = 0;
  return SearchFrom(item, 0);
}

bool TZABaseArchiver::FindNextItem(TZAArchiveItem& item) {
  if (!m_isOpen) throw EZAException::Create(native::kNotOpen, this);
  item.SearchState.CurrentIndex += 1;
  return SearchFrom(item, item.SearchState.CurrentIndex);
}

void TZABaseArchiver::SelectMatchingItems() {
  if (!m_isOpen) throw EZAException::Create(native::kNotOpen, this);
  TZADirArray& entries = m_dirManager->Entries;
  entries.ClearSelection();
  TZAArchiveItem item;
  for (bool found = FindFirstItem(item); found; found = FindNextItem(item))
    entries.EntryAt(item.SearchState.CurrentIndex).Selected = true;
}

TZipArchiver::TZipArchiver(TZAComponent* owner) : TZABaseArchiver(owner) {
  // The base constructor's level setter ran before this class's override
  // existed; apply the override now.
  UpdateMethodCode();
  m_standardSignatures = true;
  Zip64Mode = TZip64Mode::zmDisabled;
}

void TZipArchiver::UpdateMethodCode() { m_methodCode = CompressionMode() != 0 ? 8 : 0; }

}  // namespace za
