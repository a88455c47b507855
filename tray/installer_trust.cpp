#include "tray/installer_trust.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "common/diag.h"

namespace {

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
        m_data.fdwRevocationChecks = WTD_REVOKE_NONE;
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
    std::wstring signer = SignerName(chain);
    if (signer != publisher) {
        DebugPrint(L"ERROR installer signed by \"%ls\", not by \"%ls\"", signer.c_str(), publisher.c_str());
        return false;
    }
    return true;
}
