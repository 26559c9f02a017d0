// The check of a signed package's signature: how the system's statuses are
// classified and worded, and what the main window does with each outcome,
// through the fake operating system (the Win32 check itself:
// PackageSignatureTest_win32.cpp, and the end-to-end scenarios signed-*).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeOsServices.h"
#include "HeadlessWindow.h"
#include "MemoryLogFile.h"
#include "PackageSignature.h"
#include "TestPackage.h"
#include "TestPeImage.h"
#include "main.h"

namespace installer {
namespace {

using testing::FakeOsServices;
using testing::HeadlessForm2;
using testing::PeImage;
using testing::TestPackage;
using testing::TestTarget;
using Result = SignatureCheck::Result;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// --- Classification ---------------------------------------------------------

struct StatusCase {
  // Printed on failure and also used as the test's name suffix, so it must be unique and made of
  // letters, digits or underscores.
  const char* label;
  std::uint32_t status;
  Result outcome;
};

class ClassifySignatureStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ClassifySignatureStatusTest, SortsTheSystemsAnswer) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(ClassifySignatureStatus(c.status), c.outcome) << c.label;
}

// Neighbouring codes fall into different classes: 0x800B010A is untrusted, 0x800B010C distrusted,
// 0x800B010E untrusted again. A range test would therefore sort them wrongly; each accepted code
// has to be known by itself. 0x800B0115 lies just past the listed ones and must come out as
// broken, and 1 shows that only zero means success.
INSTANTIATE_TEST_SUITE_P(Statuses, ClassifySignatureStatusTest,
                         ::testing::Values(StatusCase{"Success", 0x00000000, Result::scVerified},
                                           // The digest matched; the chain or the policy failed.
                                           StatusCase{"UntrustedRoot", 0x800B0109, Result::scUntrusted},
                                           StatusCase{"Chaining", 0x800B010A, Result::scUntrusted},
                                           StatusCase{"Expired", 0x800B0101, Result::scUntrusted},
                                           StatusCase{"UntrustedCa", 0x800B0112, Result::scUntrusted},
                                           StatusCase{"UntrustedTestRoot", 0x800B010D, Result::scUntrusted},
                                           StatusCase{"WrongUsage", 0x800B0110, Result::scUntrusted},
                                           StatusCase{"RevocationFailure", 0x800B010E, Result::scUntrusted},
                                           // The digest matched; this computer refuses the signer.
                                           StatusCase{"ExplicitDistrust", 0x800B0111, Result::scDistrusted},
                                           StatusCase{"CertificateRevoked", 0x800B010C, Result::scDistrusted},
                                           StatusCase{"SubjectNotTrusted", 0x800B0004, Result::scDistrusted},
                                           // The bytes or the signature: what Wine answers for a changed byte,
                                           // a cut table and a changed signature or certificate among them.
                                           StatusCase{"BadDigest", 0x80096010, Result::scBroken},
                                           StatusCase{"NoSignatureInASignedFile", 0x800B0100, Result::scBroken},
                                           StatusCase{"Asn1EndOfData", 0x80093102, Result::scBroken},
                                           StatusCase{"CertificateSignature", 0x80096004, Result::scBroken},
                                           StatusCase{"NoSignerCertificate", 0x80096002, Result::scBroken},
                                           StatusCase{"BadMessage", 0x8009200D, Result::scBroken},
                                           StatusCase{"HashValue", 0x80091007, Result::scBroken},
                                           StatusCase{"SubjectFormUnknown", 0x800B0003, Result::scBroken},
                                           StatusCase{"ProviderUnknown", 0x800B0001, Result::scBroken},
                                           StatusCase{"MalformedCertificate", 0x800B0108, Result::scBroken},
                                           StatusCase{"TimeStamp", 0x80096005, Result::scBroken},
                                           // Fail closed: whatever nobody classified.
                                           StatusCase{"LibraryNotFound", 0x8007007E, Result::scBroken},
                                           StatusCase{"AccessDenied", 0x80070005, Result::scBroken},
                                           StatusCase{"FalseIsNoSuccess", 0x00000001, Result::scBroken},
                                           StatusCase{"NextCodeOfTheCertificateRange", 0x800B0115, Result::scBroken},
                                           StatusCase{"Unspecified", 0x80004005, Result::scBroken},
                                           StatusCase{"AllOnes", 0xFFFFFFFF, Result::scBroken}),
                         [](const auto& param) { return std::string(param.param.label); });

// An untrusted signer does not stop the installation, because the contents still match the
// signature. Distrust does, even though the contents match there too.
TEST(SignatureRefusedTest, OnlyBrokenAndDistrustedStopThePackage) {
  EXPECT_FALSE(SignatureRefused(Result::scVerified));
  EXPECT_FALSE(SignatureRefused(Result::scUntrusted));
  EXPECT_TRUE(SignatureRefused(Result::scDistrusted));
  EXPECT_TRUE(SignatureRefused(Result::scBroken));
}

struct ReasonCase {
  const char* label;
  std::uint32_t status;
  // The system's message as delivered, with its line breaks; empty when the system has no text for
  // the status.
  std::u16string reason;
  std::u16string text;
};

class SignatureReasonTextTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(SignatureReasonTextTest, OneLineWithTheStatus) {
  const ReasonCase& c = GetParam();
  SignatureCheck check;
  // Only the status and the reason are set: the wording must not depend on the outcome or the
  // signer.
  check.Status = c.status;
  check.Reason = c.reason;
  EXPECT_EQ(SignatureReasonText(check), c.text) << c.label;
}

// The cases follow the order of fallbacks: the system's text with outer blanks removed and inner
// breaks joined, then the symbolic name of the status, then "Unknown status". A reason of nothing
// but line breaks counts as empty. The status always follows as eight upper-case hex digits, so
// 0xABCD becomes 0x0000ABCD.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SignatureReasonTextTest,
    ::testing::Values(ReasonCase{"SystemTextWithoutItsBreak", 0x80096010,
                                 u"The digital signature of the object did not verify.\r\n",
                                 u"The digital signature of the object did not verify. (0x80096010)"},
                      ReasonCase{"BreaksInsideBecomeOneBlank", 0x800B0109,
                                 u"  A certificate chain processed,\r\n  but terminated.\r\n",
                                 u"A certificate chain processed, but terminated. (0x800B0109)"},
                      // Wine has no text for most of these codes.
                      ReasonCase{"NoTextGivesTheName", 0x80096010, u"", u"TRUST_E_BAD_DIGEST (0x80096010)"},
                      ReasonCase{"OnlyBlanksGiveTheName", 0x80093102, u"\r\n", u"CRYPT_E_ASN1_EOD (0x80093102)"},
                      ReasonCase{"NoTextNoName", 0x0000ABCD, u"", u"Unknown status (0x0000ABCD)"}),
    [](const auto& param) { return std::string(param.param.label); });

// --- The window ---------------------------------------------------------------

class RecordingWorker final : public InstallationWorker {
 public:
  // The flag belongs to the fixture and must outlive the worker. It lets a test see the start
  // after the worker has been handed to the form.
  explicit RecordingWorker(bool& started) : m_started(started) {}
  void Start() override { m_started = true; }
  // Reports success without installing anything; these tests only ask whether the installation was
  // started.
  bool Succeeded() const override { return true; }

 private:
  bool& m_started;
};

// The package behind a PE image whose security entry names a table of 16
// bytes that ends the file, as a signing tool leaves it (the table's bytes
// mean nothing to the fake: its answer is the test's).
Bytes SignedBytes(TestPackage package) {
  PeImage pe;
  package.Image = pe.Build();
  // The table's offset is the length of the finished package, which is known only after building
  // it once with an image that has no security entry.
  Bytes bytes = package.Bytes();
  // Must run before the table is appended: for a package of 1000 bytes the entry says offset 1000,
  // size 16, and the file ends at 1016.
  pe.security = {static_cast<std::int64_t>(bytes.size()), 16};
  bytes.insert(bytes.end(), 16, 0xC3);
  const Bytes image = pe.Build();
  // Writes the image with the filled-in entry over the first one. This relies on both builds
  // having the same length; a longer image would overwrite the package data behind it.
  std::copy(image.begin(), image.end(), bytes.begin());
  return bytes;
}

class SignedPackageTest : public ::testing::Test {
 protected:
  // One target and one watched module give the refusal tests something that must not show up, and
  // the accepted ones something to install.
  SignedPackageTest() {
    package.Description = "Update 2.1";
    package.Watched = {"app.exe"};
    TestTarget target;
    target.Name = "App";
    target.Folder = "System32";
    package.Targets = {target};
    options.Log = &log;
  }

  // The program's bytes are in place before the form exists. The signature answer has to be set
  // before this call too, because the check has already run when it returns.
  void Start(Bytes bytes) {
    os.ProgramBytes = std::move(bytes);
    form = std::make_unique<TForm2>(
        ui.Controls(), os, std::vector<std::string>{},
        [this](const InstallationJob&) { return std::make_unique<RecordingWorker>(workerStarted); }, Elevation{},
        options);
    form->FormActivate();
  }
  Lines Logged() const { return testing::LogTexts(written); }
  // Compares whole lines, so a longer line that merely contains the text does not count.
  bool WasLogged(const std::string& line) const {
    const Lines texts = Logged();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }
  // The line that follows the certificate table's.
  std::string LineAfterTheTable() const {
    // Kept in a local because the iterators below point into it; Logged() returns a new vector on
    // each call.
    const Lines texts = Logged();
    const auto table = std::find_if(texts.begin(), texts.end(), [](const std::string& line) {
      // Only the start is compared, as the offset that follows depends on the package's size.
      return line.starts_with("Signed package: certificate table of 16 bytes at ");
    });
    // Gives an empty string when the table's line is missing or is the last one, so an outcome
    // that was not logged fails the comparison. The test for end() comes first because stepping
    // past it would be undefined.
    return table == texts.end() || table + 1 == texts.end() ? std::string() : *(table + 1);
  }

  FakeOsServices os;
  HeadlessForm2 ui;
  TestPackage package;
  // Declared before the log, whose file keeps a reference to this vector and appends to it.
  Lines written;
  InstallLog log{std::make_unique<testing::MemoryLogFile>(written), 1};
  RunOptions options;
  // Comes after the fake system, the controls, the log and the options, so it is destroyed before
  // them.
  std::unique_ptr<TForm2> form;
  bool workerStarted = false;
};

struct RefusalCase {
  const char* label;
  // In the order outcome, status, signer's name, system text.
  SignatureCheck check;
  Lines memo;
  std::string logged;
};

// Takes the parameter through WithParamInterface because SignedPackageTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SignatureRefusalTest : public SignedPackageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignatureRefusalTest, RefusesLikeADamagedPackage) {
  const RefusalCase& c = GetParam();
  os.Signature = c.check;
  Start(SignedBytes(package));
  // Exactly one check: asking the system again could repeat slow work and might give another
  // answer.
  EXPECT_EQ(os.SignatureChecks, 1);
  EXPECT_TRUE(form->PackageDamaged());
  EXPECT_FALSE(form->PackageLoaded());
  EXPECT_EQ(ui.Memo1.Lines(), c.memo);
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  // The package does hold a target and a watched module, so empty lists show that nothing was
  // taken over from it.
  EXPECT_EQ(form->TargetCount(), 0u);
  EXPECT_TRUE(form->WatchedModules().empty());
  EXPECT_TRUE(os.MessageBoxes.empty());
  EXPECT_EQ(LineAfterTheTable(), c.logged);
  // Nothing the refused package claims to hold is logged or looked for.
  EXPECT_FALSE(WasLogged("1 target(s)"));
  form->BitBtnExitClick();
  // Leaving after a refusal gives exit code 0, so a caller cannot recognise the refusal by the
  // code.
  EXPECT_EQ(form->ExitCode(), 0);
  EXPECT_FALSE(workerStarted);
}

// A broken signature gives three memo lines, with the reason in the middle and advice to get a new
// copy. A distrusted signer gives two and no such advice, as a new copy would carry the same
// signer; its reason also names the signer. In each case the log holds just the reason line.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SignatureRefusalTest,
    ::testing::Values(
        RefusalCase{"BadDigest",
                    {Result::scBroken, 0x80096010, u"", u"The digital signature of the object did not verify.\r\n"},
                    {"This package is damaged and cannot be installed.",
                     "The package's signature does not match its contents: The digital signature of the object did "
                     "not verify. (0x80096010)",
                     "Please ask its vendor for a new copy."},
                    "The package's signature does not match its contents: The digital signature of the object did "
                    "not verify. (0x80096010)"},
        RefusalCase{"CutTableWithoutSystemText",
                    {Result::scBroken, 0x80093102, u"", u""},
                    {"This package is damaged and cannot be installed.",
                     "The package's signature does not match its contents: CRYPT_E_ASN1_EOD (0x80093102)",
                     "Please ask its vendor for a new copy."},
                    "The package's signature does not match its contents: CRYPT_E_ASN1_EOD (0x80093102)"},
        RefusalCase{"DistrustedSigner",
                    {Result::scDistrusted, 0x800B0111, u"Bad Vendor",
                     u"The certificate was explicitly marked as untrusted by the user.\r\n"},
                    {"This package cannot be installed.",
                     "This computer refuses the package's signer: The certificate was explicitly marked as untrusted "
                     "by the user. (0x800B0111); signed by Bad Vendor"},
                    "This computer refuses the package's signer: The certificate was explicitly marked as untrusted "
                    "by the user. (0x800B0111); signed by Bad Vendor"}),
    [](const auto& param) { return std::string(param.param.label); });

struct AcceptedCase {
  const char* label;
  SignatureCheck check;
  // The signer's name arrives as UTF-16 and is expected here byte for byte as it stands in the
  // log.
  std::string logged;  // UTF-8
};

class SignatureAcceptedTest : public SignedPackageTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(SignatureAcceptedTest, InstallsAndLogsTheOutcome) {
  const AcceptedCase& c = GetParam();
  os.Signature = c.check;
  Start(SignedBytes(package));
  EXPECT_EQ(os.SignatureChecks, 1);
  EXPECT_TRUE(form->PackageLoaded());
  // The memo shows only the description; even an untrusted signer is reported in the log alone.
  EXPECT_EQ(ui.Memo1.Lines(), Lines{"Update 2.1"});
  EXPECT_EQ(LineAfterTheTable(), c.logged);
  EXPECT_TRUE(WasLogged("1 target(s)"));
  // The first click only runs the check for the target, the second starts the worker, so both are
  // needed to prove that the package can be installed.
  form->BitBtnInstallClick();
  EXPECT_EQ(form->LastCheck(), CheckResult::crDetected);
  form->BitBtnInstallClick();
  EXPECT_TRUE(workerStarted);
}

// In the first case U+00C6 becomes C3 86, U+00F8 becomes C3 B8 and U+4E2D becomes E4 B8 AD. A
// verified package logs the signer but not the system's text, and a missing name is replaced by a
// fixed phrase. An untrusted one logs the reason, the status and the signer.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SignatureAcceptedTest,
    ::testing::Values(
        // The name goes into the log as it is, whatever the code page.
        AcceptedCase{"Verified",
                     {Result::scVerified, 0, u"Vendor \u00C6r\u00F8 \u4E2D", u"Success.\r\n"},
                     "Package signature verified: Vendor \xC3\x86r\xC3\xB8 \xE4\xB8\xAD"},
        AcceptedCase{"VerifiedWithoutAName",
                     {Result::scVerified, 0, u"", u""},
                     "Package signature verified: the signer's name is not readable"},
        AcceptedCase{"UntrustedRoot",
                     {Result::scUntrusted, 0x800B0109, u"Test Signer",
                      u"A certificate chain processed, but terminated in a root certificate which is not trusted by "
                      u"the trust provider.\r\n"},
                     "Package signature intact; signer not trusted: A certificate chain processed, but terminated in "
                     "a root certificate which is not trusted by the trust provider. (0x800B0109); signed by Test "
                     "Signer"}),
    [](const auto& param) { return std::string(param.param.label); });

// Without a table there is nothing to verify: the package loads, and the log says that it is
// unsigned.
TEST_F(SignedPackageTest, UnsignedPackageIsNeverChecked) {
  Start(package.Bytes());
  EXPECT_EQ(os.SignatureChecks, 0);
  EXPECT_TRUE(form->PackageLoaded());
  EXPECT_TRUE(WasLogged("Unsigned package of " + std::to_string(package.Bytes().size()) + " bytes"));
}

TEST_F(SignedPackageTest, DamagedSignedPackageIsNotChecked) {
  // Bytes behind the table: the trailer reader refuses the file first.
  Bytes bytes = SignedBytes(package);
  // The table now ends one byte before the end of the file, which is enough to refuse it. The memo
  // then has no reason line about the signature, unlike the one for a broken signature.
  bytes.push_back(0xEE);
  Start(bytes);
  EXPECT_EQ(os.SignatureChecks, 0);
  EXPECT_TRUE(form->PackageDamaged());
  EXPECT_EQ(ui.Memo1.Lines(),
            (Lines{"This package is damaged and cannot be installed.", "Please ask its vendor for a new copy."}));
}

}  // namespace
}  // namespace installer
