#pragma once
// Enumerations, option objects, event types and the search record of the
// archiver component.

#include <cstdint>
#include <functional>
#include <string>

#include "ZAComponent.h"

namespace za {

enum class TZACompressionLevel : std::uint8_t { clNone, clFastest, clNormal, clMax };
enum class TZAProcessOperation : std::uint8_t {
  poAdd,
  poMove,
  poDelete,
  poUpdate,
  poExtract,
  poTest,
  poRename,
  poChangeAttr,
  poChangeComment,
  poMakeSFX
};
enum class TZAProgressPhase : std::uint8_t { ppStart, ppProcess, ppEnd };
enum class TZAAction : std::uint8_t { fxaRetry, fxaIgnore, fxaAbort };
enum class TZAOverwriteMode : std::uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
// What the overwrite rule makes of an item whose destination file exists.
enum class TZAOverwriteDecision : std::uint8_t { odReplace, odKeep, odAsk };
// The overwrite rule, the one the extraction follows: fileAge is the
// existing file's time and itemAge the item's, both as MS-DOS date and time
// (the date in the high word), so that newer compares as greater.
constexpr TZAOverwriteDecision DecideOverwrite(TZAOverwriteMode mode, std::int32_t fileAge, std::int32_t itemAge) {
  switch (mode) {
    case TZAOverwriteMode::omAlways:
      return TZAOverwriteDecision::odReplace;
    case TZAOverwriteMode::omNever:
      return TZAOverwriteDecision::odKeep;
    case TZAOverwriteMode::omPrompt:
      return TZAOverwriteDecision::odAsk;
    case TZAOverwriteMode::omIfNewer:
      return fileAge >= itemAge ? TZAOverwriteDecision::odKeep : TZAOverwriteDecision::odReplace;
    case TZAOverwriteMode::omIfOlder:
      return fileAge <= itemAge ? TZAOverwriteDecision::odKeep : TZAOverwriteDecision::odReplace;
  }
  return TZAOverwriteDecision::odReplace;
}
enum class TZAFileShareMode : std::uint8_t {
  smShareCompat,
  smShareExclusive,
  smShareDenyWrite,
  smShareDenyRead,
  smShareDenyNone
};
enum class TZAStorePathMode : std::uint8_t { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum class TZip64Mode : std::uint8_t { zmDisabled, zmAuto, zmAlways };
enum class TZASpanningMode : std::uint8_t { smNone, smSpanning, smSplitting };
enum class TZAVolumeSize : std::uint8_t {
  vsAutoDetect,
  vsCustom,
  vs1_44MB,
  vs100MB,
  vs200MB,
  vs250MB,
  vs600MB,
  vs650MB,
  vs700MB,
  vs4700MB
};

// Every MS-DOS attribute bit the search knows: read-only, hidden, system,
// volume label, directory, archive, normal, compressed and not indexed.
inline constexpr std::uint32_t kDefaultSearchAttr = 0x28BF;

struct TZAOptions {
  TZAStorePathMode StorePath = TZAStorePathMode::spRelativePath;
  bool Recurse = true;
  TZAFileShareMode ShareMode = TZAFileShareMode::smShareDenyNone;
  TZAOverwriteMode OverwriteMode = TZAOverwriteMode::omAlways;
  bool CreateDirs = true;
  bool ReplaceReadOnly = true;
  bool SetAttributes = true;
  std::uint32_t SearchAttr = kDefaultSearchAttr;
  bool FlushBuffers = true;
  // 8-bit item names are OEM code page text (else ANSI).
  bool OEMFileNames = true;
  // Every file goes to a temporary file beside its destination, with its
  // time, and stays there: nothing existing is replaced. A file in a folder
  // the run made itself goes under its own name, as nothing there can be
  // replaced. The archiver lists what it staged and the folders it made
  // (StagedFiles, CreatedFolders), and the caller moves the files into
  // place or deletes them (with the folders).
  bool StageFiles = false;
};

// A file that an extraction with Options.StageFiles wrote.
struct TZAStagedFile {
  std::u16string Staged;       // the temporary file beside the destination
  std::u16string Destination;  // where the item belongs
  // The attributes the item is to get there (Options.SetAttributes), or
  // kInvalidFileAttributes for none.
  std::uint32_t Attributes = 0;
  // A file was at Destination when the item was staged.
  bool Replaces = false;
};

class TZASpanningOptions {
 public:
  static constexpr std::int64_t kMinCustomVolumeSize = 65536;

  bool AdvancedNaming = true;
  std::int64_t FirstVolumeSize = 0;
  TZAVolumeSize VolumeSize = TZAVolumeSize::vsAutoDetect;

  std::int64_t CustomVolumeSize() const { return m_customVolumeSize; }
  // Values below 65536 are raised to 65536.
  void SetCustomVolumeSize(std::int64_t size) {
    m_customVolumeSize = size < kMinCustomVolumeSize ? kMinCustomVolumeSize : size;
  }

 private:
  std::int64_t m_customVolumeSize = 0;
};

struct TZAVolumeNumberInfo {
  std::int32_t FirstVolume = 0;
  std::int32_t LastVolume = 0;
  std::int32_t VolumeCount = 0;
};

// Event handlers. A parameter passed by non-const reference is an answer the
// handler may change.
using TNotifyEvent = std::function<void(TZAComponent* Sender)>;
using TZAProgressEvent = std::function<void(TZAComponent* Sender, double Progress, TZAProcessOperation Operation,
                                            TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAFileProgressEvent =
    std::function<void(TZAComponent* Sender, const std::u16string& FileName, double Progress,
                       TZAProcessOperation Operation, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZACopyTempFileProgressEvent =
    std::function<void(TZAComponent* Sender, double Progress, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAConfirmOverwriteEvent = std::function<void(TZAComponent* Sender, const std::u16string& SourceFileName,
                                                    std::u16string& DestFileName, bool& Confirm)>;
using TZAConfirmProcessFileEvent = std::function<void(TZAComponent* Sender, const std::u16string& FileName,
                                                      TZAProcessOperation Operation, bool& Confirm)>;
using TZAOnPasswordEvent =
    std::function<void(TZAComponent* Sender, const std::u16string& FileName, std::string& NewPassword, bool& SkipFile)>;
using TZAProcessFileFailureEvent = std::function<void(
    TZAComponent* Sender, const std::u16string& FileName, TZAProcessOperation Operation, std::int32_t NativeError,
    std::int32_t ErrorCode, const std::u16string& ErrorMessage, TZAAction& Action)>;
using TZAOnRequestBlankVolumeEvent =
    std::function<void(TZAComponent* Sender, std::int32_t VolumeNumber, std::u16string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestFirstVolumeEvent =
    std::function<void(TZAComponent* Sender, std::u16string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestLastVolumeEvent =
    std::function<void(TZAComponent* Sender, std::u16string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestMiddleVolumeEvent =
    std::function<void(TZAComponent* Sender, std::int32_t VolumeNumber, std::u16string& VolumeFileName, bool& Cancel)>;
using TZAOnDiskFullEvent = std::function<void(TZAComponent* Sender, std::int32_t VolumeNumber,
                                              const std::u16string& VolumeFileName, bool& Cancel)>;
using TZAOnStoreFileEvent = std::function<void(TZAComponent* Sender, std::u16string& FileName, std::uint32_t& FileAttr,
                                               std::string& Comment, const std::u16string& OriginalFileName)>;
using TZAOnExtractFileEvent = std::function<void(TZAComponent* Sender, std::u16string& FileName,
                                                 std::uint32_t& FileAttr, const std::string& Comment)>;

inline constexpr std::size_t kMaxSearchPath = 260;

// Search position and settings, kept in the caller's TZAArchiveItem.
struct TInternalSearchRec {
  std::int32_t CurrentIndex = 0;
  // The search folder (Recurse false) or, without component masks, the
  // mask; read up to its first zero code unit.
  std::u16string SearchPath;
  std::uint32_t FindAttributes = 0;
  bool UseComponentMasks = false;
};

// The caller-owned record that FindFirstItem and FindNextItem fill.
struct TZAArchiveItem {
  std::u16string ItemName;    // file-name part of the item's name
  std::u16string ItemFolder;  // folder part with a trailing backslash, or empty
  std::int64_t PackedSize = 0;
  std::int64_t UnpackedSize = 0;
  double PackRatio = 0;  // percent
  bool IsEncrypted = false;
  std::uint16_t ModDate = 0;  // MS-DOS date
  std::uint16_t ModTime = 0;  // MS-DOS time
  std::uint32_t Crc32Value = 0;
  std::uint32_t Attributes = 0;  // external attributes
  std::string ItemComment;       // raw bytes
  TInternalSearchRec SearchState;
};

}  // namespace za
