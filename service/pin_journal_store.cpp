#include "service/pin_journal_store.h"

#include <sddl.h>

#include "common/diag.h"
#include "common/win32/unique_handle.h"
#include "engine/win32/win32_engine_os.h"

namespace {

constexpr const wchar_t* kValueName = L"PinnedThreads";
// Protected from inheritance: full control for SYSTEM and Administrators,
// nothing for anyone else.
constexpr const wchar_t* kJournalSddl = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";

UniqueHKey CreateJournalKey(const std::wstring& path, REGSAM access)
{
    UniqueLocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kJournalSddl, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()), nullptr))
        return UniqueHKey();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    UniqueHKey key;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, access | WRITE_DAC,
                        &attributes, key.put(), &disposition) != ERROR_SUCCESS)
        return UniqueHKey();
    // Some registries take no descriptor at creation: set it on the new key
    // before anything is written into it.
    if (disposition == REG_CREATED_NEW_KEY &&
        RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          descriptor.get()) != ERROR_SUCCESS)
        key.reset();
    return key;
}

} // namespace

CRegistryPinJournal::CRegistryPinJournal(std::wstring keyPath) : m_KeyPath(std::move(keyPath)) {}

bool CRegistryPinJournal::Save(std::span<const PinnedThread> threads)
{
    UniqueHKey key = CreateJournalKey(m_KeyPath, KEY_SET_VALUE);
    if (!key)
        return false;
    const std::vector<std::uint8_t> bytes = EncodePinJournal(threads);
    return RegSetValueExW(key.get(), kValueName, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())) ==
           ERROR_SUCCESS;
}

std::vector<PinnedThread> CRegistryPinJournal::Load(std::wstring& problem) const
{
    problem.clear();
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_KeyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), kValueName, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return {};
    if (status != ERROR_SUCCESS) {
        problem = L"value unreadable (error " + std::to_wstring(status) + L")";
        return {};
    }
    if (type != REG_BINARY) {
        problem = L"value of type " + std::to_wstring(type) + L", not binary";
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (RegQueryValueExW(key.get(), kValueName, nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) {
        problem = L"value unreadable";
        return {};
    }
    bytes.resize(size);
    std::size_t trailing = 0;
    std::vector<PinnedThread> threads = DecodePinJournal(bytes, trailing);
    if (trailing != 0)
        problem = std::to_wstring(trailing) + L" bytes after the last whole record";
    return threads;
}

bool CRegistryPinJournal::Remove() const
{
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_KeyPath.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::uint32_t ReplayPinJournal(CRegistryPinJournal& journal)
{
    std::wstring problem;
    const std::vector<PinnedThread> threads = journal.Load(problem);
    if (threads.empty() && problem.empty())
        return 0; // nothing was left pinned: the key is not even made
    if (!problem.empty())
        DebugPrint(L"Journal of pinned threads: %ls, skipped", problem.c_str());
    const std::uint32_t restored = RestorePinnedThreads(GetWin32EngineOs(), threads, 0);
    if (!journal.Save({}))
        DebugPrint(L"ERROR Journal of pinned threads could not be emptied");
    return restored;
}
