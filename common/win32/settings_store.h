#pragma once
// The registry settings under "Software\Velmorin": typed reads that remember
// what they found, writes that forget the name first.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "common/product.h"

class CSettingsStore {
public:
    explicit CSettingsStore(HKEY root);
    // The values of a key below the settings key ("Profiles\\Game").
    CSettingsStore(HKEY root, const std::wstring& subkey);
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    HKEY Root() const { return m_hRoot; }

    // Raw operations, no cache.
    bool QueryDword(const wchar_t* name, DWORD& value) const;
    bool SetDword(const wchar_t* name, DWORD value) const;
    // The registry type a value is stored as; false when there is none. The
    // reads take any type whose data fits; this tells which one it was.
    bool QueryType(const wchar_t* name, DWORD& type) const;

    bool ReadBool(const wchar_t* name, bool& value);
    // The tray's flag read: an absent flag is remembered as false.
    bool GetBool(const wchar_t* name);
    bool ReadDword(const wchar_t* name, DWORD& value);
    bool ReadAffinityMask(std::uint64_t& mask);
    bool ReadString(const wchar_t* name, std::wstring& text);

    // A failed write leaves the registry's error for GetLastError.
    bool WriteBool(const wchar_t* name, bool flag);
    bool WriteDword(const wchar_t* name, DWORD value);
    bool WriteAffinityMask(std::uint64_t mask);
    bool WriteString(const wchar_t* name, const std::wstring& text);

private:
    bool QueryAffinityMask(std::uint64_t& mask) const;
    bool QueryString(const wchar_t* name, std::wstring& text) const;
    bool SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) const;

    HKEY m_hRoot;
    std::wstring m_KeyPath;
    std::map<std::wstring, bool> m_BoolCache;
    std::map<std::wstring, DWORD> m_DwordCache;
    std::map<std::wstring, std::uint64_t> m_QwordCache;
    std::map<std::wstring, std::wstring> m_StringCache;
};
