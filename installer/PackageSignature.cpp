#include "PackageSignature.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace installer {

namespace {

using Result = SignatureCheck::Result;

struct KnownStatus {
  std::uint32_t Status;
  std::u16string_view Name;
  Result Outcome;
};

// The statuses WinVerifyTrust gives for a signed file, by the step that
// sets them. Windows computes the digest of the signed bytes and compares
// it with the signature's before it builds the signer's chain, and reports
// the first step that failed: a chain or policy code therefore means that
// the bytes matched. Wine checks the digest and the signature but builds no
// chain policy, so it answers 0 for any intact signature.
// clang-format off
constexpr std::array kKnownStatuses{
    KnownStatus{0x00000000, u"S_OK", Result::scVerified},
    // The chain and the policy: the signer is not trusted here.
    KnownStatus{0x800B0101, u"CERT_E_EXPIRED", Result::scUntrusted},
    KnownStatus{0x800B0102, u"CERT_E_VALIDITYPERIODNESTING", Result::scUntrusted},
    KnownStatus{0x800B0103, u"CERT_E_ROLE", Result::scUntrusted},
    KnownStatus{0x800B0104, u"CERT_E_PATHLENCONST", Result::scUntrusted},
    KnownStatus{0x800B0105, u"CERT_E_CRITICAL", Result::scUntrusted},
    KnownStatus{0x800B0106, u"CERT_E_PURPOSE", Result::scUntrusted},
    KnownStatus{0x800B0107, u"CERT_E_ISSUERCHAINING", Result::scUntrusted},
    KnownStatus{0x800B0109, u"CERT_E_UNTRUSTEDROOT", Result::scUntrusted},
    KnownStatus{0x800B010A, u"CERT_E_CHAINING", Result::scUntrusted},
    KnownStatus{0x800B010D, u"CERT_E_UNTRUSTEDTESTROOT", Result::scUntrusted},
    KnownStatus{0x800B010E, u"CERT_E_REVOCATION_FAILURE", Result::scUntrusted},
    KnownStatus{0x800B0110, u"CERT_E_WRONG_USAGE", Result::scUntrusted},
    KnownStatus{0x800B0112, u"CERT_E_UNTRUSTEDCA", Result::scUntrusted},
    KnownStatus{0x800B0113, u"CERT_E_INVALID_POLICY", Result::scUntrusted},
    KnownStatus{0x800B0114, u"CERT_E_INVALID_NAME", Result::scUntrusted},
    KnownStatus{0x80096019, u"TRUST_E_BASIC_CONSTRAINTS", Result::scUntrusted},
    KnownStatus{0x8009601E, u"TRUST_E_FINANCIAL_CRITERIA", Result::scUntrusted},
    // A verdict of this computer about the signer: its certificate is in the
    // Disallowed store (older Windows report that as revoked) or a policy
    // forbids trusting it. The bytes match, but an administrator said no.
    KnownStatus{0x800B0111, u"TRUST_E_EXPLICIT_DISTRUST", Result::scDistrusted},
    KnownStatus{0x800B010C, u"CERT_E_REVOKED", Result::scDistrusted},
    KnownStatus{0x80092010, u"CRYPT_E_REVOKED", Result::scDistrusted},
    KnownStatus{0x800B0004, u"TRUST_E_SUBJECT_NOT_TRUSTED", Result::scDistrusted},
    KnownStatus{0x80092026, u"CRYPT_E_SECURITY_SETTINGS", Result::scDistrusted},
    // The bytes or the signature itself: changed, cut or unreadable. Listed
    // for their names; any code missing here is broken as well.
    KnownStatus{0x80096010, u"TRUST_E_BAD_DIGEST", Result::scBroken},
    KnownStatus{0x800B0100, u"TRUST_E_NOSIGNATURE", Result::scBroken},
    KnownStatus{0x80096001, u"TRUST_E_SYSTEM_ERROR", Result::scBroken},
    KnownStatus{0x80096002, u"TRUST_E_NO_SIGNER_CERT", Result::scBroken},
    KnownStatus{0x80096003, u"TRUST_E_COUNTER_SIGNER", Result::scBroken},
    KnownStatus{0x80096004, u"TRUST_E_CERT_SIGNATURE", Result::scBroken},
    KnownStatus{0x80096005, u"TRUST_E_TIME_STAMP", Result::scBroken},
    KnownStatus{0x800B0001, u"TRUST_E_PROVIDER_UNKNOWN", Result::scBroken},
    KnownStatus{0x800B0002, u"TRUST_E_ACTION_UNKNOWN", Result::scBroken},
    KnownStatus{0x800B0003, u"TRUST_E_SUBJECT_FORM_UNKNOWN", Result::scBroken},
    KnownStatus{0x800B0108, u"CERT_E_MALFORMED", Result::scBroken},
    KnownStatus{0x800B010B, u"TRUST_E_FAIL", Result::scBroken},
    KnownStatus{0x80090006, u"NTE_BAD_SIGNATURE", Result::scBroken},
    KnownStatus{0x80091007, u"CRYPT_E_HASH_VALUE", Result::scBroken},
    KnownStatus{0x80092002, u"CRYPT_E_BAD_ENCODE", Result::scBroken},
    KnownStatus{0x80092003, u"CRYPT_E_FILE_ERROR", Result::scBroken},
    KnownStatus{0x8009200A, u"CRYPT_E_UNEXPECTED_MSG_TYPE", Result::scBroken},
    KnownStatus{0x8009200D, u"CRYPT_E_BAD_MSG", Result::scBroken},
    KnownStatus{0x8009200E, u"CRYPT_E_NO_SIGNER", Result::scBroken},
    KnownStatus{0x80093102, u"CRYPT_E_ASN1_EOD", Result::scBroken},
    KnownStatus{0x80093103, u"CRYPT_E_ASN1_CORRUPT", Result::scBroken},
    KnownStatus{0x8009310B, u"CRYPT_E_ASN1_BADTAG", Result::scBroken},
};
// clang-format on

const KnownStatus* FindStatus(std::uint32_t status) {
  const auto found = std::find_if(kKnownStatuses.begin(), kKnownStatuses.end(),
                                  [status](const KnownStatus& known) { return known.Status == status; });
  return found == kKnownStatuses.end() ? nullptr : &*found;
}

std::u16string Hex(std::uint32_t value) {
  std::u16string text = u"0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += u"0123456789ABCDEF"[(value >> shift) & 0xF];
  return text;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The system's message on one line: each run of line breaks and blanks
// becomes one blank, and none stands at either end.
std::u16string OneLine(std::u16string_view text) {
  std::u16string line;
  bool blank = false;
  for (const char16_t c : text) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += u' ';
    blank = false;
    line += c;
  }
  return line;
}

std::u16string SignedBy(const SignatureCheck& check) {
  return check.Signer.empty() ? std::u16string() : u"; signed by " + check.Signer;
}

}  // namespace

SignatureCheck::Result ClassifySignatureStatus(std::uint32_t status) {
  const KnownStatus* known = FindStatus(status);
  return known == nullptr ? Result::scBroken : known->Outcome;
}

bool SignatureRefused(SignatureCheck::Result outcome) {
  return outcome == Result::scBroken || outcome == Result::scDistrusted;
}

std::u16string SignatureReasonText(const SignatureCheck& check) {
  std::u16string text = OneLine(check.Reason);
  if (text.empty()) {
    const KnownStatus* known = FindStatus(check.Status);
    text = known != nullptr ? std::u16string(known->Name) : u"Unknown status";
  }
  return text + u" (" + Hex(check.Status) + u")";
}

std::u16string SignatureLogLine(const SignatureCheck& check) {
  switch (check.Outcome) {
    case Result::scVerified:
      return u"Package signature verified: " +
             (check.Signer.empty() ? std::u16string(u"the signer's name is not readable") : check.Signer);
    case Result::scUntrusted:
      return u"Package signature intact; signer not trusted: " + SignatureReasonText(check) + SignedBy(check);
    case Result::scDistrusted:
      return u"This computer refuses the package's signer: " + SignatureReasonText(check) + SignedBy(check);
    case Result::scBroken:
      break;
  }
  return u"The package's signature does not match its contents: " + SignatureReasonText(check);
}

}  // namespace installer
