/*
 * Compiles the two test-double headers and checks the caption a fresh form starts with.
 */
#include <gtest/gtest.h>

#include "FakeOsServices.h"
#include "HeadlessControls.h"

TEST(InstallerSmoke, HeadersCompile) {
  installer::testing::FakeOsServices os;
  installer::testing::HeadlessForm2 form;
  EXPECT_EQ(form.BitBtnInstall.Caption(), "Check");
}
