#pragma once
// What the system's check of the program's Authenticode signature found, and
// how the installer reads it. The check itself is a member of the
// operating-system seam (OsServices::CheckProgramSignature; the Win32 backend
// is PackageSignature_win32.cpp); everything here is platform-neutral, so
// that the decision and its texts are tested on every build.

#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

struct SignatureCheck {
  enum class Result {
    scVerified,    // the bytes match the signature and the system trusts the signer
    scUntrusted,   // the bytes match the signature; the signer's chain is not trusted here
    scDistrusted,  // the bytes match, but this computer refuses the signer (revoked, explicitly distrusted)
    scBroken,      // the bytes do not match, the signature is damaged, or it could not be checked
  };
  Result Outcome = Result::scBroken;
  // The status the system's check returned (an HRESULT), or the
  // HRESULT_FROM_WIN32 of the error that kept the check from running.
  std::uint32_t Status = 0;
  // The signing certificate's display name; empty when the system gave none.
  // Wide text: a certificate's name need not fit the ANSI code page.
  std::u16string Signer;
  // The system's message for Status, as the system gives it (line breaks
  // and all); empty when it has none.
  std::u16string Reason;
};

// Classifies a status of WinVerifyTrust (Authenticode policy). Only 0 is
// verified. Codes of the chain and policy steps, which the system reports
// only after the digest of the signed bytes matched, are untrusted or, when
// this computer refuses the signer itself, distrusted. Every other code,
// known or not, is broken: an unknown answer must never let a changed
// package through.
SignatureCheck::Result ClassifySignatureStatus(std::uint32_t status);

// True for the outcomes that stop the package from being loaded.
bool SignatureRefused(SignatureCheck::Result outcome);

// The reason for the log and the window: the system's message without its
// line breaks and trailing blanks, else the status's symbolic name when it
// is one of the classified codes; always followed by the status in hex,
// e.g. "TRUST_E_BAD_DIGEST (0x80096010)".
std::u16string SignatureReasonText(const SignatureCheck& check);

// The log's line about the check, e.g. "Package signature verified: Vendor
// Ltd" or "The package's signature does not match its contents: ...".
std::u16string SignatureLogLine(const SignatureCheck& check);

// The first line of the window's text for a distrusted signer (a broken
// signature gets the damaged package's lines); SignatureLogLine follows it.
inline constexpr std::string_view kSignerRefused = "This package cannot be installed.";

}  // namespace installer
