// The Win32 check of a file's Authenticode signature. wintrust.dll and
// crypt32.dll are loaded at run time by their full paths in the system
// folder: the program imports neither, so a system without them still
// starts (and refuses signed packages), and a library planted beside a
// downloaded package is never picked up.

#include "PackageSignature_win32.h"

#include <windows.h>
// After windows.h, whose types they use; wintrust.h brings wincrypt.h.
#include <softpub.h>
#include <wintrust.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "SystemCalls_win32.h"
#include "UniqueHandle_win32.h"
#include "WideText_win32.h"
#include "WideWindows.h"

namespace installer {

namespace {

using za::WidePtr;

// A library of the system folder, by its full path: the loader looks
// nowhere else. Null with the last error set when it cannot be loaded.
HMODULE LoadFromSystemFolder(std::u16string_view name) {
  const std::u16string folder = za::SystemFolderW();
  if (folder.empty()) {
    if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::u16string path = folder;
  path += u'\\';
  path += name;
  return ::LoadLibraryW(WidePtr(path));
}

// The functions the check calls, looked up once per process. The pointer
// types carry WINAPI: a cdecl type would unbalance the stack of the 32-bit
// build.
class TrustFunctions {
 public:
  static const TrustFunctions& Get() {
    static const TrustFunctions functions;
    return functions;
  }

  TrustFunctions(const TrustFunctions&) = delete;
  TrustFunctions& operator=(const TrustFunctions&) = delete;

  // ERROR_SUCCESS when WinVerifyTrust was found, else the error that kept
  // wintrust.dll or the function from being found.
  DWORD MissingError() const { return m_missingError; }

  // WinVerifyTrust with the generic verification action, without a window
  // (there may be no interactive user). Only when MissingError() is
  // ERROR_SUCCESS.
  LONG Verify(WINTRUST_DATA& data) const {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return m_verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  }

  // The display name of the first signer's certificate, from the state a
  // verification keeps; empty when a function is missing or the system
  // recorded no signer (a signature it could not read).
  std::u16string SignerName(HANDLE state) const {
    if (state == nullptr || m_providerData == nullptr || m_signer == nullptr || m_nameString == nullptr) return {};
    CRYPT_PROVIDER_DATA* data = m_providerData(state);
    if (data == nullptr) return {};
    const CRYPT_PROVIDER_SGNR* signer = m_signer(data, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
    const PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    if (certificate == nullptr) return {};
    // The size includes the terminating null; 1 is an empty name.
    const DWORD chars = m_nameString(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (chars <= 1) return {};
    std::u16string name(chars, u'\0');
    const DWORD written =
        m_nameString(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, WidePtr(name.data()), chars);
    name.resize(written > 1 && written <= chars ? written - 1 : 0);
    return name;
  }

 private:
  using VerifyFn = LONG(WINAPI*)(HWND window, GUID* action, void* data);
  using ProviderDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE state);
  using SignerFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA* data, DWORD signer, BOOL counterSigner,
                                                 DWORD counterSignerIndex);
  using NameStringFn = DWORD(WINAPI*)(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typeParameter,
                                      LPWSTR name, DWORD chars);

  TrustFunctions() : m_wintrust(LoadFromSystemFolder(u"wintrust.dll")) {
    if (m_wintrust.Valid()) m_verify = SystemFunction<VerifyFn>(m_wintrust.Get(), "WinVerifyTrust");
    if (m_verify == nullptr) {
      m_missingError = ::GetLastError();
      if (m_missingError == ERROR_SUCCESS) m_missingError = ERROR_PROC_NOT_FOUND;
      return;
    }
    // The signer's name is a nicety: the check goes on without it.
    m_providerData = SystemFunction<ProviderDataFn>(m_wintrust.Get(), "WTHelperProvDataFromStateData");
    m_signer = SystemFunction<SignerFn>(m_wintrust.Get(), "WTHelperGetProvSignerFromChain");
    m_crypt32.Reset(LoadFromSystemFolder(u"crypt32.dll"));
    if (m_crypt32.Valid()) m_nameString = SystemFunction<NameStringFn>(m_crypt32.Get(), "CertGetNameStringW");
  }

  za::UniqueModule m_wintrust;
  za::UniqueModule m_crypt32;
  VerifyFn m_verify = nullptr;
  ProviderDataFn m_providerData = nullptr;
  SignerFn m_signer = nullptr;
  NameStringFn m_nameString = nullptr;
  DWORD m_missingError = ERROR_SUCCESS;
};

// One verification of a file. The system keeps state for it (the signer's
// data) until the closing call, which the destructor makes whatever the
// verification's status was. Fixed in memory: the request points into
// itself.
class FileVerification {
 public:
  FileVerification(const TrustFunctions& functions, const std::u16string& path) : m_functions(functions), m_path(path) {
    m_file.cbStruct = sizeof m_file;
    m_file.pcwszFilePath = WidePtr(m_path);
    m_data.cbStruct = sizeof m_data;
    m_data.dwUIChoice = WTD_UI_NONE;
    m_data.fdwRevocationChecks = WTD_REVOKE_NONE;
    m_data.dwUnionChoice = WTD_CHOICE_FILE;
    m_data.pFile = &m_file;
    m_data.dwStateAction = WTD_STATEACTION_VERIFY;
    m_status = m_functions.Verify(m_data);
  }
  ~FileVerification() {
    m_data.dwStateAction = WTD_STATEACTION_CLOSE;
    za::KeepingLastError([this] { m_functions.Verify(m_data); });
  }

  FileVerification(const FileVerification&) = delete;
  FileVerification& operator=(const FileVerification&) = delete;

  std::uint32_t Status() const { return static_cast<std::uint32_t>(m_status); }
  HANDLE State() const { return m_data.hWVTStateData; }

 private:
  const TrustFunctions& m_functions;
  const std::u16string m_path;
  WINTRUST_FILE_INFO m_file{};
  WINTRUST_DATA m_data{};
  LONG m_status = 0;
};

}  // namespace

SignatureCheck CheckFileSignature(const std::u16string& path) {
  SignatureCheck check;
  const TrustFunctions& functions = TrustFunctions::Get();
  if (const DWORD missing = functions.MissingError(); missing != ERROR_SUCCESS) {
    check.Status = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(missing));
    check.Reason = u"wintrust.dll: " + za::WideFsSystemMessageRaw(missing);
  } else {
    const FileVerification verification(functions, path);
    check.Status = verification.Status();
    check.Signer = functions.SignerName(verification.State());
    check.Reason = za::WideFsSystemMessageRaw(check.Status);
  }
  check.Outcome = ClassifySignatureStatus(check.Status);
  return check;
}

}  // namespace installer
