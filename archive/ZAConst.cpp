// The engine's message texts and the table from raise-site numbers to
// message indexes; the sizes are checked when this file compiles.

#include "ZAConst.h"

namespace za {

// Holds the engine's message texts and, apart from them, the message index for each raise-site
// number. A number goes first through kCodeOfNative, which BuildMap turns into the exported
// NativeErrorMap, and the index found there selects a text here. Both exported tables are built
// from constant expressions, so the static_asserts can test the texts and indexes during
// compilation. Position is the key in both lists: inserting or removing an entry in the middle
// shifts the meaning of those after it, so new ones belong at the end, together with the matching
// count in the header.
constexpr std::array<std::string_view, kErrorMessageCount> ErrorMessages = {
    "Unknown error",                                                                            // 0
    "Index out of bounds",                                                                      // 1
    "Invalid compression mode. Mode must be in [0-9] range",                                    // 2
    "Unexpected nil pointer",                                                                   // 3
    "Invalid size or check sum of file or unsupported compression format",                      // 4
    "File name is blank. Specify appropriate file name",                                        // 5
    "File \"%s\" not found",                                                                    // 6
    "Archive is not open",                                                                      // 7
    "SFXStub property is not specified",                                                        // 8
    "Cannot create file \"%s\"",                                                                // 9
    "Cannot create directory \"%s\"",                                                           // 10
    "Internal error. Update is not started",                                                    // 11
    "Cannot open file \"%s\"",                                                                  // 12
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",           // 13
    "Cannot delete file \"%s\"",                                                                // 14
    "In-memory archive can be created only",                                                    // 15
    "File is open in read-only mode",                                                           // 16
    "Invalid compressed size, rfs.size = %d, count = %d",                                       // 17
    "Invalid archive file.",                                                                    // 18
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",  // 19
    "Archive is open. You should close it beore performing this operation.",                    // 20
    "Unable to create directory",                                                               // 21
    "Cannot find Zip64 directory end record",                                                   // 22
    "Cannot compress file '%s'. Zip64 mode is not enabled",                                     // 23
    "Cannot open archive file. Opening aborted or invalid file",                                // 24
    "Write to stream error",                                                                    // 25
    "Cannot place SFX stub on volume. Volume size limit is too small",                          // 26
    "Archive is damaged. Open failed",                                                          // 27
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of "
    "MakeSFX",                                                // 28
    "Archive already has SFX stub",                           // 29
    "Multi-volume archive is not allowed for custom stream",  // 30
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files several "
    "times",                                                                       // 31
    "Deflate64 compression method is not supported",                               // 32
    "MakeSFX error",                                                               // 33
    "Hashed list of file names is invalid",                                        // 34
    "Cannot delete folder \"%s\"",                                                 // 35
    "File name is too long: \r\n\"%s\"",                                           // 36
    "Multiple transactions are not supported for multi-volume archives",           // 37
    "Unsafe file name \"%s\" refused",                                             // 38
    "Cannot read \"%s\" from the archive. The archive is damaged",                 // 39
    "Compression method %d (%s) is not supported by this build",                   // 40
    "The %s data of \"%s\" is damaged",                                            // 41
    "\"%s\" failed its authentication check: the item is damaged or was changed",  // 42
    "Cannot decrypt \"%s\": %s",                                                   // 43
    "The %s data of \"%s\" needs %s; this build allows %s",                        // 44
};

// Each named index names the message it says it does.
static_assert(ErrorMessages[code::kItemDamaged].starts_with("Invalid size or check sum"));
// The test stops before the quoted placeholder. Message 19 also concerns creating a file but
// begins "Cannot create output file", so an index that slipped to it would fail here.
static_assert(ErrorMessages[code::kCannotCreateFile].starts_with("Cannot create file"));
static_assert(ErrorMessages[code::kCannotCreateFolder].starts_with("Cannot create directory"));
// This text has no placeholder, so it can be compared whole; a change to its wording, even to the
// final full stop, stops the build.
static_assert(ErrorMessages[code::kInvalidArchive] == "Invalid archive file.");
static_assert(ErrorMessages[code::kWriteFailed] == "Write to stream error");
static_assert(ErrorMessages[code::kArchiveDamaged].starts_with("Archive is damaged"));
static_assert(ErrorMessages[code::kUnsafeName].starts_with("Unsafe file name"));
static_assert(ErrorMessages[code::kItemUnreadable].starts_with("Cannot read"));
static_assert(ErrorMessages[code::kMethodUnsupported].starts_with("Compression method"));
// Message 44 opens with the same words, so this prefix does not tell 41 from 44; the check of
// kItemNeedsMemory looks at the end of its text for that reason.
static_assert(ErrorMessages[code::kItemDataDamaged].starts_with("The %s data of"));
// The message begins with the quoted item name placeholder, so its fixed tail is what identifies
// it.
static_assert(ErrorMessages[code::kItemNotAuthentic].ends_with("the item is damaged or was changed"));
static_assert(ErrorMessages[code::kCannotDecrypt].starts_with("Cannot decrypt"));
// Index 44 is the last slot of the array. If a text were dropped from the list, the later ones
// would move up and this slot would be left an empty view, which fails the test.
static_assert(ErrorMessages[code::kItemNeedsMemory].ends_with("this build allows %s"));

namespace {

// The position is the raise-site number and the value its message index, ten to a row. Number 19
// is the last value of the second row, 9, which selects "Cannot create file"; number 35 gives 18,
// "Invalid archive file.". Several sites may share one message: 1 to 4 and 16, among others, all
// give 1. Initialisers left out would become 0, "Unknown error", and still pass the range check
// below, so the list must keep 70 values.
constexpr std::array<std::int32_t, kNativeErrorCount> kCodeOfNative = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,   // 0-9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,   // 10-19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,   // 20-29
    6,  6,  16, 12, 17, 18, 19, 20, 6,  21,  // 30-39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28,  // 40-49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34,  // 50-59
    35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  // 60-69
};

// Writes each position into its pair, so the entry at index i has NativeError i and the numbers
// run without gaps or duplicates. Being constexpr, it can run during compilation.
constexpr std::array<TNativeErrorPair, kNativeErrorCount> BuildMap() {
  std::array<TNativeErrorPair, kNativeErrorCount> map{};
  for (int i = 0; i < kNativeErrorCount; ++i) map[i] = {i, kCodeOfNative[i]};
  return map;
}

// The lambda is called on the spot during compilation. Code that raises an error indexes
// ErrorMessages with these values through operator[], which promises no bounds check, so a value
// outside 0..44 has to be stopped here.
static_assert([] {
  // Inside this loop the variable hides the namespace of the same name, so the named indexes
  // cannot be reached as code::k... here.
  for (auto code : kCodeOfNative)
    if (code < 0 || code >= kErrorMessageCount) return false;
  return true;
}());

}  // namespace

// The initialiser is a constant expression, so the table is filled before any dynamic
// initialisation runs and can be read from the constructors of other static objects. The extern
// declaration in the header gives this const object external linkage; without it the name would be
// local to this file.
const std::array<TNativeErrorPair, kNativeErrorCount> NativeErrorMap = BuildMap();

}  // namespace za
