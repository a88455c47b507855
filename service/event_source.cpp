/*
 * Writes and deletes the registry key that ties the service's event log entries to the program
 * holding their texts. Both operations build the key path in one helper, so removal finds what
 * registration made.
 */
#include "service/event_source.h"

#include <cwchar>
#include <string>

#include "common/product.h"
#include "common/win32/unique_handle.h"

namespace {

std::wstring SourceKeyPath()
{
    return std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kServiceName;
}

} // namespace

// The steps are not undone on failure: an error at the second value leaves the key and the first
// value in place.
DWORD RegisterEventMessageFile(const wchar_t* programPath)
{
    UniqueHKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    // The size is in bytes and includes the terminator: a path of 8 characters gives (8 + 1) * 2 =
    // 18.
    const auto pathBytes = static_cast<DWORD>((wcslen(programPath) + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(programPath), pathBytes);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                            sizeof(types));
    return static_cast<DWORD>(status);
}

DWORD RemoveEventMessageFile()
{
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKeyPath().c_str());
    return status == ERROR_FILE_NOT_FOUND ? NO_ERROR : static_cast<DWORD>(status);
}
