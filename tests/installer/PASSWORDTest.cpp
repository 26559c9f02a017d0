// The credentials dialog's logic, driven through headless controls by a
// person played by each test, against scripted security services.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeSecurityServices.h"
#include "HeadlessPasswordDlg.h"
#include "PASSWORD.h"

namespace installer {
namespace {

using testing::FakeSecurityServices;
using testing::HeadlessPasswordDlgWindow;

// Each test plays the user through a callback that types, presses buttons and checks the controls
// while the dialog is shown modally. The dialog gets its answers from the fixture's scripted
// security services, which also record logons, message boxes and handles left open. A test
// therefore sets the answers first, calls Show, and reads the records afterwards. A callback that
// captures the fixture can change an answer while the dialog is open, and the next attempt follows
// it.
class PasswordDlgTest : public ::testing::Test {
 protected:
  // Shows a new dialog modally with `person` in front of it; returns the
  // dialog's cancel flag once it closed.
  bool Show(HeadlessPasswordDlgWindow::Person person) {
    // Declared before the dialog, which works on this window's controls; destruction runs in
    // reverse, so the controls outlive it.
    HeadlessPasswordDlgWindow window(std::move(person));
    TPasswordDlg dialog(window.Controls(), security);
    window.ShowModal(dialog);
    return dialog.Cancelled();
  }
  FakeSecurityServices security;
};

TEST_F(PasswordDlgTest, OkFollowsTheDomainAndTheUserName) {
  Show([](HeadlessPasswordDlgWindow& w) {
    // Right after activation only the domain is filled in.
    EXPECT_EQ(w.EditDomain.Text(), "WORKSTATION");
    EXPECT_FALSE(w.OKBtn.Enabled());
    w.TypeUserName("a");
    EXPECT_TRUE(w.OKBtn.Enabled());
    // Typing replaces the whole text, so an empty string clears the field. OK needs both names:
    // clearing either one disables it again.
    w.TypeDomain("");
    EXPECT_FALSE(w.OKBtn.Enabled());
    w.TypeDomain("OFFICE");
    EXPECT_TRUE(w.OKBtn.Enabled());
    w.TypeUserName("");
    EXPECT_FALSE(w.OKBtn.Enabled());
    w.TypeUserName("admin");
    // The password is not consulted.
    w.TypePassword("x");
    w.TypePassword("");
    EXPECT_TRUE(w.OKBtn.Enabled());
    EXPECT_TRUE(w.PressOk());
  });
  // ASSERT rather than EXPECT, since the lines below index into the list.
  ASSERT_EQ(security.Logons.size(), 1u);
  EXPECT_EQ(security.Logons[0].UserName, "admin");
  EXPECT_EQ(security.Logons[0].Domain, "OFFICE");
  EXPECT_EQ(security.Logons[0].Password, "");
}

TEST_F(PasswordDlgTest, OkStartsDisabledEvenBeforeActivation) {
  HeadlessPasswordDlgWindow window([](HeadlessPasswordDlgWindow&) {});
  // Enabled on purpose beforehand, so that the check below proves the constructor turned it off.
  // The dialog is never shown, which rules out activation as the cause.
  window.OKBtn.SetEnabled(true);
  TPasswordDlg dialog(window.Controls(), security);
  EXPECT_FALSE(window.OKBtn.Enabled());
}

TEST_F(PasswordDlgTest, UnreadableComputerNameLeavesTheDomainToTheUser) {
  security.ComputerNameA = {false, 111};
  Show([](HeadlessPasswordDlgWindow& w) {
    EXPECT_EQ(w.EditDomain.Text(), "");
    w.TypeUserName("admin");
    EXPECT_FALSE(w.OKBtn.Enabled());
    w.TypeDomain("OFFICE");
    EXPECT_TRUE(w.PressOk());
  });
  EXPECT_TRUE(security.MessageBoxes.empty());
}

TEST_F(PasswordDlgTest, CancelAndEscapeCloseWithoutLogonOrBoxEvenWithBadCredentials) {
  // With a failing logon scripted, any attempt made on cancelling would leave a logon record and a
  // message box.
  security.Logon = {false, 1326};
  const bool cancelled = Show([](HeadlessPasswordDlgWindow& w) {
    w.TypeUserName("nobody");
    w.TypePassword("wrong");
    EXPECT_TRUE(w.PressCancel());
  });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(security.Logons.empty());
  EXPECT_TRUE(security.MessageBoxes.empty());
}

TEST_F(PasswordDlgTest, BadCredentialsShowOneBoxAndKeepTheDialogAsItWas) {
  security.Logon = {false, 1326};
  const bool cancelled = Show([this](HeadlessPasswordDlgWindow& w) {
    w.TypeDomain("OFFICE");
    w.TypeUserName("admin");
    w.TypePassword("wrong");
    EXPECT_FALSE(w.PressOk());
    ASSERT_EQ(security.MessageBoxes.size(), 1u);
    EXPECT_EQ(security.MessageBoxes[0].Caption, "ERROR");
    EXPECT_EQ(security.MessageBoxes[0].Text, "Could not log user in\r\nThe user name or password is incorrect");
    // Closing the box activates the dialog again: what the user typed stays.
    w.Activate();
    // The domain was replaced by the user; a second activation must not put the computer name
    // back.
    EXPECT_EQ(w.EditDomain.Text(), "OFFICE");
    EXPECT_EQ(w.EditUsername.Text(), "admin");
    EXPECT_EQ(w.EditPassword.Held(), "wrong");
    EXPECT_TRUE(w.OKBtn.Enabled());

    security.Logon = {true, 0};
    w.TypePassword("s3cret");
    EXPECT_TRUE(w.PressOk());
  });
  EXPECT_FALSE(cancelled);
  // Still the one box from the first attempt: the successful second one shows none.
  EXPECT_EQ(security.MessageBoxes.size(), 1u);
  ASSERT_EQ(security.Logons.size(), 2u);
  EXPECT_EQ(security.Logons[1].Password, "s3cret");
  EXPECT_TRUE(security.OpenHandles.empty());
}

TEST_F(PasswordDlgTest, EnvironmentFailureKeepsTheDialogOpen) {
  security.Environment = {false, 5};
  Show([this](HeadlessPasswordDlgWindow& w) {
    w.TypeUserName("admin");
    EXPECT_FALSE(w.PressOk());
    ASSERT_EQ(security.MessageBoxes.size(), 1u);
    EXPECT_EQ(security.MessageBoxes[0].Text, "Could not access user environment\r\nAccess is denied");
    // The failed attempt left the dialog open, so the person has to cancel to end the modal run.
    EXPECT_TRUE(w.PressCancel());
  });
  // The logon itself succeeded here, so whatever it opened must be closed although the later step
  // failed.
  EXPECT_TRUE(security.OpenHandles.empty());
}

// A close request from the system takes the same path as OK: it is refused while the logon fails,
// and once it succeeds the dialog does not count as cancelled.
TEST_F(PasswordDlgTest, SystemCloseRequestNeedsTheLogonToo) {
  security.Logon = {false, 1326};
  const bool cancelled = Show([this](HeadlessPasswordDlgWindow& w) {
    w.TypeUserName("admin");
    EXPECT_FALSE(w.RequestClose());
    security.Logon = {true, 0};
    EXPECT_TRUE(w.RequestClose());
  });
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(security.Logons.size(), 2u);
}

}  // namespace
}  // namespace installer
