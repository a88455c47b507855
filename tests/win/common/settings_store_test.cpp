#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"
#include "tests/win/support/process.h"

namespace {
// Written out, not taken from the programs' names: where the store writes is
// checked against where settings have always been.
constexpr const wchar_t* kKeyPath = L"Software\\Velmorin";

bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Each test starts from a registry without the settings key and writes raw
// values the way another program would.
class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath); }

    static void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        UniqueHKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }

    static bool KeyExists()
    {
        UniqueHKey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }

    // The raw registry value as another program sees it, byte for byte.
    static bool GetRaw(const wchar_t* name, DWORD& type, std::string& data)
    {
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            return false;
        BYTE buffer[256];
        DWORD size = sizeof(buffer);
        if (RegQueryValueExW(key.get(), name, nullptr, &type, buffer, &size) != ERROR_SUCCESS)
            return false;
        data.assign(reinterpret_cast<char*>(buffer), size);
        return true;
    }

    // Changes a value from a real second process.
    static void RegAddFromOtherProcess(const std::wstring& name, const std::wstring& dword)
    {
        ProcessResult reg = RunProcess(L"reg.exe add \"HKLM\\Software\\Velmorin\" /v " + name +
                                       L" /t REG_DWORD /d " + dword + L" /f");
        ASSERT_TRUE(reg.started);
        ASSERT_EQ(reg.exitCode, 0u) << reg.output;
    }
};
} // namespace

TEST_F(SettingsStoreTest, EmptyRegistryReadsAbsentAndCreatesTheKey)
{
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    bool flag = true;
    DWORD dword = 7;
    std::uint64_t mask = 7;
    std::wstring text = L"x";
    EXPECT_FALSE(store.ReadBool(L"EnableDLM", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(store.ReadDword(L"ThreadCount", dword));
    EXPECT_EQ(dword, 0u);
    EXPECT_FALSE(store.ReadAffinityMask(mask));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(store.ReadString(L"Inclusions", text));
    EXPECT_EQ(text, L"");
    EXPECT_FALSE(store.GetBool(L"ApplyNUMAFix"));
    EXPECT_TRUE(KeyExists());
}

TEST_F(SettingsStoreTest, WritesStoreTheSchemaTypes)
{
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(store.WriteBool(L"EnableDLM", true));
    ASSERT_TRUE(store.WriteBool(L"ApplyNUMAFix", false));
    ASSERT_TRUE(store.WriteDword(L"RefreshRate", 250));
    ASSERT_TRUE(store.WriteAffinityMask(0x8000000000000101ULL));
    ASSERT_TRUE(store.WriteString(L"Inclusions", L"game*.exe;x"));
    ASSERT_TRUE(store.WriteString(L"Exclusions", L""));
    // Text that ends in a NUL of its own: nothing may add another, on Windows
    // or Wine, so this one shows the size the store hands over.
    ASSERT_TRUE(store.WriteString(L"Trailing", std::wstring(L"ab\0", 3)));

    struct Case { const wchar_t* name; DWORD type; std::string data; };
    const Case cases[] = {
        {L"EnableDLM", REG_DWORD, std::string("\1\0\0\0", 4)},
        {L"ApplyNUMAFix", REG_DWORD, std::string("\0\0\0\0", 4)},
        {L"RefreshRate", REG_DWORD, std::string("\xFA\0\0\0", 4)},
        {L"PriotizedAffinity", REG_QWORD, std::string("\1\1\0\0\0\0\0\x80", 8)},
        // UTF-16LE without terminator; empty text as zero-length data.
        {L"Inclusions", REG_SZ, std::string("g\0a\0m\0e\0*\0.\0e\0x\0e\0;\0x\0", 22)},
        {L"Exclusions", REG_SZ, std::string()},
        {L"Trailing", REG_SZ, std::string("a\0b\0\0\0", 6)},
    };
    for (const Case& c : cases) {
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(GetRaw(c.name, type, data)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        // Wine's RegSetValueExW appends a terminator to text that lacks one;
        // Windows stores the bytes as given.
        const bool wineAddsTerminator =
            c.type == REG_SZ && !c.data.empty() && !c.data.ends_with(std::string(2, '\0')) && RunningUnderWine();
        EXPECT_EQ(data, wineAddsTerminator ? c.data + std::string(2, '\0') : c.data) << c.name;
    }
    std::wstring text = L"x";
    EXPECT_FALSE(store.ReadString(L"Exclusions", text)) << "zero-length text counts as absent";
    EXPECT_EQ(text, L"");
}

TEST_F(SettingsStoreTest, ValuesAreTakenByteForByteWhenTheyFit)
{
    const DWORD fifteen = 0xF, two = 2;
    const std::uint64_t big = 0x1122334455667788ULL;
    SetRaw(L"PriotizedAffinity", REG_DWORD, &fifteen, sizeof(fifteen));
    SetRaw(L"ThreadCount", REG_QWORD, &big, sizeof(big));
    SetRaw(L"EnableDLM", REG_DWORD, &two, sizeof(two));
    SetRaw(L"RefreshRate", REG_BINARY, "\x2C\x01", 2);
    SetRaw(L"Inclusions", REG_BINARY, "\x41\x00\x42\x00\x43\x00\x44\x00\x45\x00\x46\x00\x47\x00\x48\x00\x49", 17);

    CSettingsStore store(HKEY_LOCAL_MACHINE);
    std::uint64_t mask = 0;
    EXPECT_TRUE(store.ReadAffinityMask(mask));
    EXPECT_EQ(mask, 0xFULL);
    DWORD dword = 9;
    EXPECT_FALSE(store.ReadDword(L"ThreadCount", dword)) << "a QWORD does not fit a DWORD";
    EXPECT_EQ(dword, 0u);
    bool flag = false;
    EXPECT_TRUE(store.ReadBool(L"EnableDLM", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(store.ReadDword(L"RefreshRate", dword));
    EXPECT_EQ(dword, 300u);
    std::wstring text;
    EXPECT_TRUE(store.ReadString(L"Inclusions", text)) << "an odd byte count must not overrun";
    EXPECT_EQ(text.substr(0, 8), L"ABCDEFGH");

    // More than 8 bytes, whatever the type: absent.
    struct Oversized {
        DWORD type;
        const wchar_t* data;
        DWORD bytes;
    };
    const Oversized oversized[] = {{REG_SZ, L"0123456789", 20}, {REG_MULTI_SZ, L"a\0b\0", 10}};
    for (const Oversized& o : oversized) {
        SetRaw(L"PriotizedAffinity", o.type, o.data, o.bytes);
        CSettingsStore fresh(HKEY_LOCAL_MACHINE);
        mask = 7;
        EXPECT_FALSE(fresh.ReadAffinityMask(mask)) << o.type;
        EXPECT_EQ(mask, 0u) << o.type;
    }
}

TEST_F(SettingsStoreTest, QueryTypeTellsTheStoredTypeAndLeavesTheReadsAlone)
{
    const DWORD one = 1;
    const std::uint64_t big = 2;
    struct Case { const wchar_t* name; DWORD type; const void* data; DWORD size; };
    const Case cases[] = {
        {L"EnableDLM", REG_SZ, L"0", 2},        {L"ThreadCount", REG_DWORD, &one, 4},
        {L"PriotizedAffinity", REG_QWORD, &big, 8}, {L"RefreshRate", REG_BINARY, "\1", 1},
        {L"Inclusions", REG_EXPAND_SZ, L"a", 2}, {L"Exclusions", REG_SZ, nullptr, 0},
    };
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    DWORD type = 7;
    EXPECT_FALSE(store.QueryType(L"EnableDLM", type)) << "absent";
    EXPECT_EQ(type, static_cast<DWORD>(REG_NONE));
    for (const Case& c : cases)
        SetRaw(c.name, c.type, c.data, c.size);
    for (const Case& c : cases) {
        EXPECT_TRUE(store.QueryType(c.name, type)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // The text "0" under a number is read as its bytes, as before.
    DWORD dword = 0;
    EXPECT_TRUE(store.ReadDword(L"EnableDLM", dword));
    EXPECT_EQ(dword, 0x30u);
}

TEST_F(SettingsStoreTest, StringsWithAndWithoutTerminatorReadTheSame)
{
    struct Case { const wchar_t* name; const wchar_t* data; DWORD bytes; const wchar_t* expected; };
    const Case cases[] = {
        {L"A", L"notepad.exe", 22, L"notepad.exe"},
        {L"B", L"notepad.exe", 24, L"notepad.exe"},
        {L"C", L"note\0pad.exe", 26, L"note"},
    };
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    for (const Case& c : cases) {
        SetRaw(c.name, REG_SZ, c.data, c.bytes);
        std::wstring text;
        EXPECT_TRUE(store.ReadString(c.name, text)) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST_F(SettingsStoreTest, CachedReadsIgnoreOtherWritersUntilWrittenThroughTheStore)
{
    RegAddFromOtherProcess(L"RefreshRate", L"100");
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    DWORD rate = 0;
    ASSERT_TRUE(store.ReadDword(L"RefreshRate", rate));
    EXPECT_EQ(rate, 100u);

    RegAddFromOtherProcess(L"RefreshRate", L"200");
    ASSERT_TRUE(store.ReadDword(L"RefreshRate", rate));
    EXPECT_EQ(rate, 100u) << "cached";
    // Another spelling is another cache entry for the same registry value.
    ASSERT_TRUE(store.ReadDword(L"refreshrate", rate));
    EXPECT_EQ(rate, 200u);

    ASSERT_TRUE(store.WriteDword(L"RefreshRate", 300));
    RegAddFromOtherProcess(L"RefreshRate", L"400");
    ASSERT_TRUE(store.ReadDword(L"RefreshRate", rate));
    EXPECT_EQ(rate, 400u) << "a write drops the entry; the next read asks the registry";
    ASSERT_TRUE(store.ReadDword(L"refreshrate", rate));
    EXPECT_EQ(rate, 200u) << "the other spelling's entry stays";
}

// Every typed read keeps what it found until the store itself writes the
// name: a change by another writer shows only after that.
TEST_F(SettingsStoreTest, EveryKindOfReadIsCachedAndEveryWriteDropsItsEntry)
{
    const DWORD one = 1, zero = 0;
    const std::uint64_t maskA = 0x3, maskB = 0xC;
    struct Kind {
        const char* name;
        std::function<void()> storeFirst, storeSecond; // raw writes of two different values
        std::function<std::string(CSettingsStore&)> read;
        std::function<bool(CSettingsStore&)> writeThroughStore;
    };
    const Kind kinds[] = {
        {"bool", [&] { SetRaw(L"EnableDLM", REG_DWORD, &one, 4); }, [&] { SetRaw(L"EnableDLM", REG_DWORD, &zero, 4); },
         [](CSettingsStore& s) {
             bool flag = false;
             return s.ReadBool(L"EnableDLM", flag) ? std::to_string(flag) : "absent";
         },
         [](CSettingsStore& s) { return s.WriteBool(L"EnableDLM", true); }},
        {"mask", [&] { SetRaw(L"PriotizedAffinity", REG_QWORD, &maskA, 8); },
         [&] { SetRaw(L"PriotizedAffinity", REG_QWORD, &maskB, 8); },
         [](CSettingsStore& s) {
             std::uint64_t mask = 0;
             return s.ReadAffinityMask(mask) ? std::to_string(mask) : "absent";
         },
         [](CSettingsStore& s) { return s.WriteAffinityMask(0x5); }},
        {"string", [&] { SetRaw(L"Inclusions", REG_SZ, L"a.exe", 12); },
         [&] { SetRaw(L"Inclusions", REG_SZ, L"b.exe", 12); },
         [](CSettingsStore& s) {
             std::wstring text;
             return s.ReadString(L"Inclusions", text) ? std::string(text.begin(), text.end()) : "absent";
         },
         [](CSettingsStore& s) { return s.WriteString(L"Inclusions", L"c.exe"); }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        k.storeFirst();
        CSettingsStore store(HKEY_LOCAL_MACHINE);
        const std::string first = k.read(store);
        k.storeSecond();
        EXPECT_EQ(k.read(store), first) << "cached";
        ASSERT_TRUE(k.writeThroughStore(store));
        k.storeSecond();
        CSettingsStore fresh(HKEY_LOCAL_MACHINE);
        EXPECT_EQ(k.read(store), k.read(fresh)) << "a write drops the entry; the next read asks the registry";
        EXPECT_NE(k.read(fresh), first);
    }
}

TEST_F(SettingsStoreTest, GetBoolRemembersAnAbsentFlagAsFalse)
{
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(store.GetBool(L"UpdateFinished"));
    RegAddFromOtherProcess(L"UpdateFinished", L"1");
    EXPECT_FALSE(store.GetBool(L"UpdateFinished"));

    CSettingsStore fresh(HKEY_LOCAL_MACHINE);
    bool flag = false;
    EXPECT_TRUE(fresh.ReadBool(L"UpdateFinished", flag));
    EXPECT_TRUE(flag);

    ASSERT_TRUE(store.WriteBool(L"UpdateFinished", true));
    EXPECT_TRUE(store.GetBool(L"UpdateFinished")) << "a write through the store drops the remembered false";
}

TEST_F(SettingsStoreTest, ReadsCreateNoValuesAndAnUnusableRootFailsCleanly)
{
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    DWORD count = 5;
    EXPECT_FALSE(store.ReadDword(L"ThreadCount", count));
    DWORD type = 0;
    std::string data;
    EXPECT_FALSE(GetRaw(L"ThreadCount", type, data)) << "reads create no values";

    // A root that cannot be opened: every read is absent, every write false.
    CSettingsStore broken(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x5A5A5A5A)));
    bool flag = true;
    std::uint64_t mask = 3;
    std::wstring text = L"x";
    EXPECT_FALSE(broken.ReadBool(L"EnableDLM", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(broken.GetBool(L"EnableDLM"));
    EXPECT_FALSE(broken.ReadAffinityMask(mask));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(broken.ReadString(L"Inclusions", text));
    EXPECT_EQ(text, L"");
    EXPECT_FALSE(broken.WriteBool(L"EnableDLM", true));
    EXPECT_FALSE(broken.WriteDword(L"ThreadCount", 4));
    EXPECT_FALSE(broken.WriteAffinityMask(1));
    EXPECT_FALSE(broken.WriteString(L"Inclusions", L"a"));
    EXPECT_FALSE(broken.WriteString(L"Inclusions", L""));
}
