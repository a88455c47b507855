#include "service/pin_journal_store.h"

#include <sddl.h>

#include <algorithm>
#include <iterator>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/unique_handle.h"

namespace {

// The threads with their masks, and with their processor groups when one is
// pinned outside group 0; earlier versions wrote the threads alone under the
// oldest name. The newest name present is read.
constexpr const wchar_t* kGroupsValueName = L"PinnedThreadGroups";
constexpr const wchar_t* kValueName = L"PinnedThreadMasks";
constexpr const wchar_t* kThreadsOnlyValueName = L"PinnedThreads";
struct JournalValue {
    const wchar_t* name;
    PinJournalForm form;
};
constexpr JournalValue kJournalValues[] = {{kGroupsValueName, PinJournalForm::ThreadsMasksAndGroups},
                                           {kValueName, PinJournalForm::ThreadsAndMasks},
                                           {kThreadsOnlyValueName, PinJournalForm::Threads}};
// Protected from inheritance: full control for SYSTEM and Administrators,
// nothing for anyone else.
constexpr const wchar_t* kJournalSddl = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";
constexpr const wchar_t* kVolatileProbeName = L"VolatileProbe";

// A volatile key cannot hold one that is not: asking for such a child tells
// which kind the key is. A child made by the question is removed again.
bool IsVolatile(HKEY key)
{
    UniqueHKey probe;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(key, kVolatileProbeName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_QUERY_VALUE, nullptr, probe.put(), &disposition);
    if (status == ERROR_CHILD_MUST_BE_VOLATILE)
        return true;
    if (status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
        probe.reset();
        RegDeleteKeyW(key, kVolatileProbeName);
    }
    return false;
}

// The journal's key, volatile and with its access list, opened for `access`;
// null when it cannot be made so.
UniqueHKey CreateJournalKey(const std::wstring& path, REGSAM access)
{
    UniqueLocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kJournalSddl, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()), nullptr))
        return UniqueHKey();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    UniqueHKey key;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        access | WRITE_DAC | KEY_CREATE_SUB_KEY, &attributes, key.put(),
                        &disposition) != ERROR_SUCCESS)
        return UniqueHKey();
    // A key that was there already may have been made by someone else: one
    // that outlives a reboot is not used, and any gets the list. The list is
    // also set on a new key, since some registries take no descriptor at
    // creation; either way before anything is written into it.
    if ((disposition == REG_OPENED_EXISTING_KEY && !IsVolatile(key.get())) ||
        RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          descriptor.get()) != ERROR_SUCCESS)
        key.reset();
    return key;
}

} // namespace

std::wstring PinJournalKeyPath()
{
    return std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + kServiceName + L"\\PinJournal";
}

CRegistryPinJournal::CRegistryPinJournal(std::wstring keyPath) : m_KeyPath(std::move(keyPath)) {}

bool CRegistryPinJournal::Save(std::span<const PinnedThread> threads)
{
    if (threads.size() > kMaxJournaledThreads)
        return false;
    UniqueHKey key = CreateJournalKey(m_KeyPath, KEY_SET_VALUE);
    if (!key)
        return false;
    const PinJournalForm form = FormFor(threads);
    const std::vector<std::uint8_t> bytes = EncodePinJournal(threads, form);
    const JournalValue* written = std::find_if(std::begin(kJournalValues), std::end(kJournalValues),
                                               [form](const JournalValue& value) { return value.form == form; });
    if (RegSetValueExW(key.get(), written->name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())) !=
        ERROR_SUCCESS)
        return false;
    // A record of another form beside it would be replayed again (by an
    // older version, or after this one).
    for (const JournalValue& value : kJournalValues) {
        if (&value == written)
            continue;
        const LSTATUS status = RegDeleteValueW(key.get(), value.name);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return false;
    }
    return true;
}

std::vector<PinnedThread> CRegistryPinJournal::Load(std::wstring& problem) const
{
    problem.clear();
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_KeyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    PinJournalForm form = PinJournalForm::ThreadsAndMasks;
    const wchar_t* name = kValueName;
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    for (const JournalValue& value : kJournalValues) {
        form = value.form;
        name = value.name;
        status = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
        if (status != ERROR_FILE_NOT_FOUND)
            break;
    }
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
    // The engine never records more; a larger value is not read at all.
    if (size > kMaxJournaledThreads * PinRecordSize(form)) {
        problem = L"value of " + std::to_wstring(size) + L" bytes, more than the " +
                  std::to_wstring(kMaxJournaledThreads) + L" threads a journal holds";
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (RegQueryValueExW(key.get(), name, nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) {
        problem = L"value unreadable";
        return {};
    }
    bytes.resize(size);
    std::size_t trailing = 0;
    std::vector<PinnedThread> threads = DecodePinJournal(bytes, form, trailing);
    // Not written by this service as it is: none of it is trusted.
    if (trailing != 0) {
        problem = std::to_wstring(trailing) + L" bytes after the last whole record";
        return {};
    }
    return threads;
}

bool CRegistryPinJournal::Remove() const
{
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_KeyPath.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::uint32_t ReplayPinJournal(IEngineOs& os, CRegistryPinJournal& journal, OsHandle stopEvent)
{
    std::wstring problem;
    const std::vector<PinnedThread> threads = journal.Load(problem);
    if (!problem.empty())
        DebugPrint(L"Journal of pinned threads: %ls, skipped", problem.c_str());
    std::vector<PinnedThread> unhandled;
    const std::uint32_t restored = RestorePinnedThreads(os, threads, 0, stopEvent, &unhandled);
    // What a stop kept the replay from stays for the next start. Otherwise
    // the key goes, whoever made it: the engine makes its own when it pins.
    if (!unhandled.empty()) {
        if (!journal.Save(unhandled))
            DebugPrint(L"ERROR Journal of pinned threads could not keep the %u threads not reached",
                       static_cast<unsigned>(unhandled.size()));
    } else if (!journal.Remove()) {
        DebugPrint(L"ERROR Journal of pinned threads could not be emptied");
    }
    return restored;
}
