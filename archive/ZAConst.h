#pragma once
// The engine's message table and the map from raise-site numbers
// (NativeError) to message indexes (ErrorCode).

#include <array>
#include <cstdint>
#include <string_view>

namespace za {

inline constexpr int kErrorMessageCount = 45;
inline constexpr int kNativeErrorCount = 70;

// Message texts indexed by ErrorCode; "%s" and "%d" are placeholders. The
// wording, misspellings included, is part of the engine's interface.
extern const std::array<std::string_view, kErrorMessageCount> ErrorMessages;

struct TNativeErrorPair {
  std::int32_t NativeError;
  std::int32_t ErrorCode;
};
// (NativeError, ErrorCode) for every raise site, NativeError running 0..69.
extern const std::array<TNativeErrorPair, kNativeErrorCount> NativeErrorMap;

// The message indexes (ErrorCode) that callers tell apart, by name.
namespace code {
inline constexpr int kItemDamaged = 4;          // an item's size or CRC-32 is wrong, or its method unknown
inline constexpr int kCannotCreateFile = 9;     // an output file cannot be created
inline constexpr int kCannotCreateFolder = 10;  // an output folder cannot be created
inline constexpr int kInvalidArchive = 18;      // the stream holds no archive
inline constexpr int kWriteFailed = 25;         // writing the output failed (a full disk, a device error)
inline constexpr int kArchiveDamaged = 27;      // the archive cannot be opened as it is
inline constexpr int kUnsafeName = 38;          // an item name that would leave the destination
inline constexpr int kItemUnreadable = 39;      // an item cannot be read from the archive
inline constexpr int kMethodUnsupported = 40;   // the item's method is not in this build
inline constexpr int kItemDataDamaged = 41;     // the method's decoder found the data damaged
inline constexpr int kItemNotAuthentic = 42;    // an AES item failed its authentication check
inline constexpr int kCannotDecrypt = 43;       // the system cannot decrypt AES
inline constexpr int kItemNeedsMemory = 44;     // an item needs more memory than a decoder may take
}  // namespace code

// Raise sites of this engine, by NativeError.
namespace native {
inline constexpr int kStoreEntryIndex = 1;      // update-only store of an entry
inline constexpr int kCopyEntryIndex = 2;       // TZADirArray::CopyEntry out of range
inline constexpr int kEntryAtIndex = 3;         // TZADirArray::EntryAt out of range
inline constexpr int kDeleteEntryIndex = 4;     // update-only delete of an entry
inline constexpr int kCompressionMode = 5;      // CompressionMode above 9
inline constexpr int kItemCorrupt = 8;          // size or CRC check failed, or method unknown
inline constexpr int kNotOpen = 13;             // operation needs an open archive
inline constexpr int kExtractIndex = 16;        // item index out of range for extraction
inline constexpr int kCannotCreateFile = 19;    // output file cannot be created
inline constexpr int kCannotCreateFolder = 20;  // output folder cannot be created
inline constexpr int kUpdateNotEnded = 26;      // batch update still open
inline constexpr int kInvalidArchive = 35;      // no local header anywhere
inline constexpr int kNoZip64EndRecord = 40;    // locator without a Zip64 end record
inline constexpr int kStreamSpanning = 51;      // spanning mode with a custom stream
inline constexpr int kDeflate64 = 55;           // kept for its number: method 9 is unpacked now
inline constexpr int kNameIndexInvalid = 59;    // name index out of step with the entries
inline constexpr int kUnsafeName = 63;          // an item name that would leave the destination or open a device
inline constexpr int kItemUnreadable = 64;      // an item's local header or data cannot be read from the archive
inline constexpr int kMethodUnsupported = 65;   // the item's method is one this build cannot unpack
inline constexpr int kItemDataDamaged = 66;     // the decoder of the item's method found its data damaged
inline constexpr int kItemNotAuthentic = 67;    // an AES item's authentication code does not match
inline constexpr int kDecryptionFailed = 68;    // the system cannot decrypt an AES item
inline constexpr int kItemNeedsMemory = 69;     // an item's stream asks for more memory than a decoder may take
}  // namespace native

}  // namespace za
