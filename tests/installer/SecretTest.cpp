// Secret text: a wipe clears the whole buffer, not only the text, and keeps
// it allocated; moving hands the buffer over and leaves an empty text; the
// length written through Buffer() is clamped and zero-terminated.

#include "Secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace installer {
namespace {

TEST(SecretTextTest, WipeClearsEveryCharacterOfTheBuffer) {
  SecretText secret(8);
  std::fill_n(secret.Buffer(), 8, 'x');
  secret.SetLength(3);
  const char* buffer = secret.Buffer();
  secret.Wipe();
  EXPECT_EQ(secret.Buffer(), buffer);
  EXPECT_TRUE(secret.Empty());
  EXPECT_TRUE(std::all_of(buffer, buffer + secret.Capacity() + 1, [](char c) { return c == '\0'; }));
}

TEST(SecretTextTest, MoveHandsTheBufferOver) {
  SecretWideText source = SecretWideText::From(u"hunter2");
  const char16_t* buffer = source.Buffer();
  SecretWideText target(std::move(source));
  EXPECT_EQ(target.Buffer(), buffer);
  EXPECT_EQ(target.View(), u"hunter2");
  EXPECT_EQ(source.Buffer(), nullptr);  // the moved-from text owns nothing
  EXPECT_EQ(std::u16string_view(source.CStr()), u"");

  SecretWideText other = SecretWideText::From(u"old");
  other = std::move(target);
  EXPECT_EQ(other.View(), u"hunter2");
  EXPECT_EQ(target.Length(), 0u);
}

TEST(SecretTextTest, SetLengthIsClampedAndTerminated) {
  SecretText secret(4);
  std::fill_n(secret.Buffer(), 5, 'y');
  secret.SetLength(9);
  EXPECT_EQ(secret.Length(), 4u);
  EXPECT_EQ(std::string_view(secret.CStr()), "yyyy");
  secret.SetLength(2);
  EXPECT_EQ(std::string_view(secret.CStr()), "yy");

  const SecretText none;
  EXPECT_EQ(none.Capacity(), 0u);
  EXPECT_EQ(std::string_view(none.CStr()), "");
}

TEST(SecretTextTest, WipeGuardClearsAStringOnScopeExit) {
  std::string password = "correct horse";
  { const za::TZAWipeGuard<std::string> guard(password); }
  EXPECT_EQ(password, std::string(13, '\0'));
}

}  // namespace
}  // namespace installer
