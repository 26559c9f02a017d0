#pragma once
// The Win32 check of a file's Authenticode signature, behind
// OsServices::CheckProgramSignature.

#include <string>

#include "PackageSignature.h"

namespace installer {

// Has WinVerifyTrust verify the file at `path` (full path) with the
// Authenticode policy: no user interface, no revocation check. wintrust.dll
// and crypt32.dll are loaded from the system folder on the first call and
// stay loaded. The outcome is ClassifySignatureStatus of the status; Signer
// is the first signer's display name when the system gives one. A library
// or function that cannot be found gives a broken check whose status is
// HRESULT_FROM_WIN32 of the loader's error; system failures never raise.
SignatureCheck CheckFileSignature(const std::u16string& path);

}  // namespace installer
