// The engine's error table and message texts: every raise site maps to its
// message, and each message reads exactly as written.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ZAComponent.h"
#include "ZAConst.h"
#include "ZAExcept.h"

namespace za {
namespace {

// The map written out by message, the way callers think of it: each
// ErrorCode with every raise site that reports it.
struct CodeGroup {
  int errorCode;
  std::set<int> natives;
};
const CodeGroup kGroups[] = {
    {0, {0}},
    {1, {1, 2, 3, 4, 7, 16, 21, 24}},
    {2, {5}},
    {3, {6}},
    {4, {8}},
    {5, {9, 10, 29}},
    {6, {11, 12, 15, 18, 30, 31, 38, 42, 53, 54}},
    {7, {13, 14}},
    {8, {17}},
    {9, {19, 23}},
    {10, {20}},
    {11, {22, 25}},
    {12, {33}},
    {13, {26}},
    {14, {27}},
    {15, {28}},
    {16, {32}},
    {17, {34}},
    {18, {35}},
    {19, {36}},
    {20, {37}},
    {21, {39}},
    {22, {40}},
    {23, {41, 43}},
    {24, {44, 45}},
    {25, {46}},
    {26, {47}},
    {27, {48, 57}},
    {28, {49}},
    {29, {50}},
    {30, {51}},
    {31, {52}},
    {32, {55}},
    {33, {56}},
    {34, {58, 59}},
    {35, {60}},
    {36, {61}},
    {37, {62}},
    {38, {63}},  // our own: an item name refused as unsafe
    {39, {64}},  // our own: an item that cannot be read from the archive
    {40, {65}},  // our own: a method this build cannot unpack
    {41, {66}},  // our own: data its decoder finds damaged
    {42, {67}},  // our own: an AES item that fails its authentication
    {43, {68}},  // our own: an AES item the system cannot decrypt
    {44, {69}},  // our own: a stream that needs more memory than a decoder may take
};

TEST(ZAExceptTest, EveryRaiseSiteMapsToItsMessage) {
  int covered = 0;
  for (const CodeGroup& group : kGroups) {
    for (int native : group.natives) {
      const EZAException e = EZAException::Create(native, nullptr);
      EXPECT_EQ(e.ErrorCode(), group.errorCode) << "native " << native;
      EXPECT_EQ(e.NativeError(), native);
      ++covered;
    }
  }
  EXPECT_EQ(covered, kNativeErrorCount);
  for (int i = 0; i < kNativeErrorCount; ++i) EXPECT_EQ(NativeErrorMap[i].NativeError, i);
}

struct MessageCase {
  const char* label;
  int native;
  const char* componentName;  // nullptr: no component
  const char* expected;
};

class ZAExceptMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ZAExceptMessageTest, BuildsTheExactText) {
  const MessageCase& c = GetParam();
  TZAComponent component;
  if (c.componentName != nullptr)
    component.Name = std::u16string(c.componentName, c.componentName + std::strlen(c.componentName));
  const EZAException e = EZAException::Create(c.native, c.componentName ? &component : nullptr);
  EXPECT_EQ(e.Message(), c.expected);
  EXPECT_STREQ(e.what(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZAExceptMessageTest,
    ::testing::Values(
        MessageCase{"NamedComponent", 13, "Unpacker1", "Unpacker1: Archive is not open - Native error: 00013"},
        MessageCase{"EmptyName", 13, "", "Archive is not open - Native error: 00013"},
        MessageCase{"NoComponent", 35, nullptr, "Invalid archive file. - Native error: 00035"},
        MessageCase{"ZeroPadded", 0, nullptr, "Unknown error - Native error: 00000"},
        MessageCase{"OutOfRangeHigh", 70, nullptr, "Unknown error - Native error: 00070"},
        MessageCase{"OutOfRangeNegative", -1, nullptr, "Unknown error - Native error: 000-1"},
        MessageCase{"WiderThanField", 123456, nullptr, "Unknown error - Native error: 123456"},
        MessageCase{"PlaceholderKeptByCreate", 19, nullptr, "Cannot create file \"%s\" - Native error: 00019"},
        MessageCase{"CrLfInText", 61, nullptr, "File name is too long: \r\n\"%s\" - Native error: 00061"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(ZAExceptTest, CreateFmtFillsPlaceholdersInOrder) {
  const EZAException e = EZAException::CreateFmt(19, nullptr, {std::u16string(u"C:\\out\\caf\u00e9.txt")});
  EXPECT_EQ(e.ErrorCode(), 9);
  // Wide arguments reach the message in the ANSI code page.
  EXPECT_EQ(e.Message(), "Cannot create file \"C:\\out\\caf\xE9.txt\" - Native error: 00019");

  const EZAException sizes = EZAException::CreateFmt(34, nullptr, {std::int64_t{10}, std::int64_t{-3}});
  EXPECT_EQ(sizes.Message(), "Invalid compressed size, rfs.size = 10, count = -3 - Native error: 00034");
}

TEST(ZAExceptTest, CreateFmtIgnoresSurplusArgumentsAndKeepsUnfilledPlaceholders) {
  EXPECT_EQ(EZAException::CreateFmt(13, nullptr, {std::string("x")}).Message(),
            "Archive is not open - Native error: 00013");
  EXPECT_EQ(EZAException::CreateFmt(34, nullptr, {std::int64_t{5}}).Message(),
            "Invalid compressed size, rfs.size = 5, count = %d - Native error: 00034");
}

TEST(ZAExceptTest, MessagesAreExact) {
  // A few texts whose odd spelling callers may match on.
  EXPECT_EQ(ErrorMessages[20], "Archive is open. You should close it beore performing this operation.");
  EXPECT_EQ(ErrorMessages[36], "File name is too long: \r\n\"%s\"");
  EXPECT_EQ(ErrorMessages[13], "Cannot proceed when update is not ended. Preceding EndUpdate call is required.");
}

}  // namespace
}  // namespace za
