#include "common/win32/profile_store.h"

#include "common/product.h"
#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"

namespace {

const std::wstring& ProfilesKeyPath()
{
    static const std::wstring path = std::wstring(kSettingsKeyPath) + L"\\" + kProfilesKeyName;
    return path;
}

// The profiles' names as the registry lists them.
std::vector<std::wstring> ProfileNames(HKEY root)
{
    std::vector<std::wstring> names;
    UniqueHKey key;
    if (RegOpenKeyExW(root, ProfilesKeyPath().c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.put()) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue; // longer than any profile's name may be
        if (status != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// A value that may be absent: deleted then.
bool DeleteValue(const std::wstring& keyPath, HKEY root, const wchar_t* name)
{
    UniqueHKey key;
    LSTATUS status = RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_SET_VALUE, key.put());
    if (status == ERROR_SUCCESS)
        status = RegDeleteValueW(key.get(), name);
    if (status == ERROR_FILE_NOT_FOUND)
        status = ERROR_SUCCESS;
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

} // namespace

std::wstring ProfileKeyPath(const std::wstring& name) { return std::wstring(kProfilesKeyName) + L"\\" + name; }

std::vector<ProfileSettings> ReadProfiles(HKEY root)
{
    std::vector<ProfileSettings> profiles;
    for (std::wstring& name : ProfileNames(root)) {
        if (!CheckProfileName(name).empty())
            continue;
        CSettingsStore store(root, ProfileKeyPath(name));
        ProfileSettings profile;
        profile.name = std::move(name);
        store.ReadString(kInclusionsValueName, profile.inclusions);
        store.ReadString(kExclusionsValueName, profile.exclusions);
        store.ReadAffinityMask(profile.prioritizedAffinity);
        DWORD number = 0;
        store.ReadDword(kThreadCountValueName, number);
        profile.threadCount = number;
        store.ReadBool(kKeepOthersOffValueName, profile.keepOthersOff);
        profiles.push_back(std::move(profile));
    }
    SortProfilesByName(profiles);
    return profiles;
}

bool WriteProfile(HKEY root, const ProfileSettings& profile)
{
    const std::wstring subkey = ProfileKeyPath(profile.name);
    const std::wstring keyPath = std::wstring(kSettingsKeyPath) + L"\\" + subkey;
    CSettingsStore store(root, subkey);
    if (!store.WriteString(kInclusionsValueName, profile.inclusions) ||
        !store.WriteString(kExclusionsValueName, profile.exclusions) ||
        !store.WriteBool(kKeepOthersOffValueName, profile.keepOthersOff))
        return false;
    const bool mask = profile.prioritizedAffinity != 0 ? store.WriteAffinityMask(profile.prioritizedAffinity)
                                                         : DeleteValue(keyPath, root, kAffinityValueName);
    if (!mask)
        return false;
    return profile.threadCount != 0 ? store.WriteDword(kThreadCountValueName, profile.threadCount)
                                    : DeleteValue(keyPath, root, kThreadCountValueName);
}

LSTATUS RemoveProfile(HKEY root, const std::wstring& name)
{
    if (!CheckProfileName(name).empty())
        return ERROR_FILE_NOT_FOUND;
    // The rights a tree's removal needs, no more.
    UniqueHKey profiles;
    if (const LSTATUS status = RegOpenKeyExW(root, ProfilesKeyPath().c_str(), 0,
                                             DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE,
                                             profiles.put());
        status != ERROR_SUCCESS)
        return status;
    // The profile's key goes with its values.
    return RegDeleteTreeW(profiles.get(), name.c_str());
}
