#include "tray/installer_trust.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "common/diag.h"
#include "common/win32/unique_handle.h"

namespace {

using UniqueCertChain = UniqueHandle<NullHandleTraits<PCCERT_CHAIN_CONTEXT, CertFreeCertificateChain>>;

// Verifies through the open handle and keeps the verifier's state (the
// signer and its chain) until destroyed.
class CTrustVerification {
public:
    CTrustVerification(HANDLE hFile, const std::wstring& path)
    {
        m_file.cbStruct = sizeof m_file;
        m_file.pcwszFilePath = path.c_str();
        m_file.hFile = hFile;
        m_data.cbStruct = sizeof m_data;
        m_data.dwUIChoice = WTD_UI_NONE;
        m_data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        m_data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
        m_data.dwUnionChoice = WTD_CHOICE_FILE;
        m_data.pFile = &m_file;
        m_data.dwStateAction = WTD_STATEACTION_VERIFY;
        m_status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    CTrustVerification(const CTrustVerification&) = delete;
    CTrustVerification& operator=(const CTrustVerification&) = delete;
    ~CTrustVerification()
    {
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }

    LONG Status() const { return m_status; }

    PCCERT_CHAIN_CONTEXT SignerChain() const
    {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(m_data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        return signer ? signer->pChainContext : nullptr;
    }

private:
    GUID m_action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO m_file = {};
    WINTRUST_DATA m_data = {};
    LONG m_status = 0;
};

// The signature's own check does not always insist on a trusted root, so the
// chain is put to the Authenticode policy once more.
DWORD ChainPolicyError(PCCERT_CHAIN_CONTEXT chain)
{
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof para;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &para, &status))
        return GetLastError();
    return status.dwError;
}

// The installer runs elevated and silently: every certificate of its chain
// but the root must be known not to be revoked, by its issuer's answer
// fetched now. A chain whose revocation cannot be checked (the issuer's
// server cannot be reached, or a certificate names none) is refused like a
// revoked one. The chain is built here once more because the signature's
// own check does not always ask for revocation.
DWORD RevocationError(PCCERT_CHAIN_CONTEXT signerChain)
{
    if (signerChain->cChain == 0 || signerChain->rgpChain[0]->cElement == 0)
        return static_cast<DWORD>(TRUST_E_NOSIGNATURE);
    PCCERT_CONTEXT signer = signerChain->rgpChain[0]->rgpElement[0]->pCertContext;
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    UniqueCertChain chain;
    if (!CertGetCertificateChain(nullptr, signer, nullptr, signer->hCertStore, &para,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, chain.put()))
        return GetLastError();
    const DWORD status = chain.get()->TrustStatus.dwErrorStatus;
    if (status & CERT_TRUST_IS_REVOKED)
        return static_cast<DWORD>(CERT_E_REVOKED);
    if (status & (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION))
        return static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE);
    return 0;
}

std::wstring SignerName(PCCERT_CHAIN_CONTEXT chain)
{
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
        return {};
    PCCERT_CONTEXT cert = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    DWORD length = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::wstring name(length, L'\0');
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(length ? length - 1 : 0);
    return name;
}

} // namespace

bool IsInstallerTrusted(HANDLE hFile, const std::wstring& path, const std::wstring& publisher)
{
    CTrustVerification verification(hFile, path);
    if (verification.Status() != 0) {
        DebugPrint(L"ERROR installer signature not valid - %x", static_cast<unsigned>(verification.Status()));
        return false;
    }
    PCCERT_CHAIN_CONTEXT chain = verification.SignerChain();
    DWORD policyError = chain ? ChainPolicyError(chain) : static_cast<DWORD>(TRUST_E_NOSIGNATURE);
    if (policyError != 0) {
        DebugPrint(L"ERROR installer signature not trusted - %x", static_cast<unsigned>(policyError));
        return false;
    }
    if (DWORD revocation = RevocationError(chain)) {
        DebugPrint(L"ERROR installer signature revoked or its revocation not checkable - %x",
                   static_cast<unsigned>(revocation));
        return false;
    }
    std::wstring signer = SignerName(chain);
    if (signer != publisher) {
        DebugPrint(L"ERROR installer signed by \"%ls\", not by \"%ls\"", signer.c_str(), publisher.c_str());
        return false;
    }
    return true;
}
