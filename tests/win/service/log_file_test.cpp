// The service's log file in a temporary folder: the trace's lines with their
// time stamps, the cap with the one earlier file, readers holding the file,
// the folder's access list, links refused and the stored cap.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.h"
#include "common/product.h"
#include "service/log_file.h"
#include "tests/win/support/trace_capture.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The time as the log writes it, for comparing stamps as text.
std::string LocalStamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
    return stamp;
}

// The whole file read through a handle that shares everything, as a log
// viewer would.
std::string ReadShared(const fs::path& path)
{
    UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (file && ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

struct LogLines {
    Lines texts;       // each line without its stamp
    Lines stamps;      // each line's stamp
    bool wellFormed = true;
};

LogLines ReadLog(const fs::path& path)
{
    static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([^\r\n]*)\r\n)");
    const std::string bytes = ReadShared(path);
    LogLines result;
    std::size_t consumed = 0;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), line), end; it != end; ++it) {
        result.wellFormed = result.wellFormed && static_cast<std::size_t>(it->position()) == consumed;
        consumed += static_cast<std::size_t>(it->length());
        result.stamps.push_back((*it)[1]);
        result.texts.push_back((*it)[2]);
    }
    result.wellFormed = result.wellFormed && consumed == bytes.size();
    return result;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_trace.Started()) << m_trace.StartError();
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        m_root = fs::path(temp) / L"velmo-log-test";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_folder = m_root / kLogFolderName;
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path Log() const { return m_folder / kLogFileName; }
    fs::path OldLog() const { return m_folder / kOldLogFileName; }
    std::string Line(const char* format, const fs::path& path) const
    {
        char text[512];
        snprintf(text, sizeof(text), format, Narrow(path.wstring()).c_str());
        return text;
    }

    CTraceCapture m_trace;
    fs::path m_root;
    fs::path m_folder;
};

// Numbered messages of about 130 bytes a line in the file.
std::wstring Numbered(int n) { return L"message " + std::to_wstring(n) + L" " + std::wstring(100, L'x'); }
std::string NumberedText(int n) { return "message " + std::to_string(n) + " " + std::string(100, 'x'); }

} // namespace

TEST_F(LogFileTest, TraceMessagesBecomeStampedLines)
{
    const std::string before = LocalStamp();
    {
        CLogFile log(m_folder.wstring(), kDefaultLogFileMaxBytes);
        ASSERT_TRUE(log.IsOpen());
        log.CaptureTrace();
        DebugPrint(L"Cannot get Root Folder pointer: %x\nEFFECT: second line", 0x80004001u);
        LogPrint(0, L"\n Refresh rate is %u ms", 500u);
        LogPrint(0, L"\n");
        LogPrint(2, L"\n a\r\nb");
        LogPrint(1, L"console only\n");
        DebugPrint(L"caf\u00e9 %ls\n", L"\u4e2d");
        // Read while the writer still holds the file.
        EXPECT_EQ(ReadLog(Log()).texts.size(), 5u);
    }
    const std::string after = LocalStamp();
    DebugPrint(L"after the log has gone");

    const LogLines log = ReadLog(Log());
    EXPECT_TRUE(log.wellFormed) << ReadShared(Log());
    EXPECT_EQ(log.texts, (Lines{"Cannot get Root Folder pointer: 80004001", "EFFECT: second line",
                               " Refresh rate is 500 ms", " ab", "caf\xC3\xA9 \xE4\xB8\xAD"}));
    for (const std::string& stamp : log.stamps) {
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
    }

    // Opened again, the file is appended to.
    CLogFile again(m_folder.wstring(), kDefaultLogFileMaxBytes);
    again.Write(L"next run");
    EXPECT_EQ(ReadLog(Log()).texts.size(), 6u);
    EXPECT_EQ(ReadLog(Log()).texts.back(), "next run");
}

TEST_F(LogFileTest, AtTheCapTheFileBecomesTheEarlierOne)
{
    fs::create_directories(m_folder);
    std::ofstream(OldLog()) << "from long ago\r\n";
    constexpr DWORD kCap = 4096;
    CLogFile log(m_folder.wstring(), kCap);
    ASSERT_TRUE(log.IsOpen());
    constexpr int kMessages = 70; // two rotations
    for (int n = 0; n < kMessages; ++n)
        log.Write(Numbered(n));

    const LogLines current = ReadLog(Log());
    const LogLines earlier = ReadLog(OldLog());
    ASSERT_TRUE(current.wellFormed && earlier.wellFormed);
    ASSERT_FALSE(current.texts.empty());
    ASSERT_FALSE(earlier.texts.empty());
    EXPECT_LE(fs::file_size(Log()), kCap);
    EXPECT_LE(fs::file_size(OldLog()), kCap);
    // The earlier file was filled as far as the cap allows, and the current
    // one goes on where it ended.
    constexpr std::size_t kStampAndLineEnd = 24 + 2;
    EXPECT_GT(fs::file_size(OldLog()) + kStampAndLineEnd + current.texts.front().size(), kCap);
    Lines both = earlier.texts;
    both.insert(both.end(), current.texts.begin(), current.texts.end());
    const int first = kMessages - static_cast<int>(both.size());
    ASSERT_GT(first, 0);
    for (std::size_t i = 0; i < both.size(); ++i)
        EXPECT_EQ(both[i], NumberedText(first + static_cast<int>(i)));
}

TEST_F(LogFileTest, WritersOnManyThreadsLeaveWholeLines)
{
    CLogFile log(m_folder.wstring(), 4096);
    ASSERT_TRUE(log.IsOpen());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int n = 0; n < 50; ++n)
                log.Write(Numbered(t * 1000 + n));
        });
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::string> seen;
    for (const fs::path& path : {OldLog(), Log()}) {
        const LogLines lines = ReadLog(path);
        EXPECT_TRUE(lines.wellFormed) << ReadShared(path);
        for (const std::string& text : lines.texts)
            EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_GE(seen.size(), 30u); // at least the earlier file's
}

TEST_F(LogFileTest, ReadersHoldingTheFileNeverStopTheWriting)
{
    constexpr DWORD kCap = 4096;
    CLogFile log(m_folder.wstring(), kCap);
    ASSERT_TRUE(log.IsOpen());
    const std::string renameRefused =
        Line("WARNING Log file %s could not be renamed (error 32); writing on past its cap", Log());

    // A reader that shares reading and writing but not deletion holds the
    // name: the file grows past its cap, readable all the while.
    {
        UniqueKernelHandle reader(CreateFileW(Log().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader) << GetLastError();
        for (int n = 0; n < 40; ++n)
            log.Write(Numbered(n));
        EXPECT_GT(fs::file_size(Log()), kCap);
        EXPECT_FALSE(fs::exists(OldLog()));
        EXPECT_EQ(ReadLog(Log()).texts.size(), 40u);
        // Said once, not at every message past the cap.
        ASSERT_TRUE(m_trace.WaitFor(renameRefused, std::chrono::seconds(10)));
    }
    EXPECT_EQ(m_trace.CountOf(renameRefused), 1u);

    // Once it has let go, the next message moves the file aside.
    log.Write(Numbered(40));
    EXPECT_EQ(ReadLog(OldLog()).texts.size(), 40u);
    EXPECT_EQ(ReadLog(Log()).texts, Lines{NumberedText(40)});

    // A reader that shares deletion keeps its file through the rename.
    UniqueKernelHandle follower(CreateFileW(Log().c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(follower) << GetLastError();
    for (int n = 41; n < 80; ++n)
        log.Write(Numbered(n));
    EXPECT_LE(fs::file_size(Log()), kCap);
    EXPECT_EQ(ReadLog(OldLog()).texts.front(), NumberedText(40));
    EXPECT_EQ(m_trace.CountOf(renameRefused), 1u);
}

TEST_F(LogFileTest, LogEndsWhenItsFolderIsNoLongerTheOneChecked)
{
    constexpr DWORD kCap = 4096;
    const fs::path moved = m_root.wstring() + L"-moved";
    fs::remove_all(moved);
    {
        CLogFile log(m_folder.wstring(), kCap);
        ASSERT_TRUE(log.IsOpen());
        log.Write(Numbered(0));
        // The folder's path now leads to another folder, with a log file of
        // someone else's: the held folder's parent was moved away and the
        // path made again.
        if (!MoveFileW(m_root.c_str(), moved.c_str()))
            GTEST_SKIP() << "the parent of a held folder cannot be moved here (error " << GetLastError() << ")";
        fs::create_directories(m_folder);
        std::ofstream(Log()) << "theirs";
        for (int n = 1; n < 40; ++n) // past the cap
            log.Write(Numbered(n));
    }
    EXPECT_TRUE(m_trace.WaitFor(Line("ERROR Log file %s: its folder is no longer the one checked at the start; no "
                                     "more log file",
                                     Log()),
                                std::chrono::seconds(10)));
    EXPECT_EQ(ReadShared(Log()), "theirs");
    EXPECT_FALSE(fs::exists(OldLog()));
    // Everything before the cap is where it was written.
    const LogLines held = ReadLog(moved / kLogFolderName / kLogFileName);
    ASSERT_FALSE(held.texts.empty());
    EXPECT_EQ(held.texts.front(), NumberedText(0));
    EXPECT_FALSE(fs::exists(moved / kLogFolderName / kOldLogFileName));
    fs::remove_all(moved);
}

namespace {

// The access list as SDDL text, protected when the flags say so.
std::wstring DaclText(PACL dacl, bool isProtected)
{
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    if (isProtected)
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    UniqueLocalMemory text;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              reinterpret_cast<LPWSTR*>(text.put()), nullptr))
        return L"(no text)";
    return static_cast<const wchar_t*>(text.get());
}

std::wstring SidText(PSID sid)
{
    UniqueLocalMemory text;
    if (!sid || !ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(text.put())))
        return L"(no owner)";
    return static_cast<const wchar_t*>(text.get());
}

struct SecurityCall {
    std::wstring name;
    SE_OBJECT_TYPE type;
    SECURITY_INFORMATION info;
    std::wstring owner;
    std::wstring dacl;
};
std::vector<SecurityCall> g_SecurityCalls;

// Records the call, then makes it: the folder must still work.
DWORD WINAPI RecordSetNamedSecurityInfo(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                                        PSID group, PACL dacl, PACL sacl)
{
    g_SecurityCalls.push_back(
        {name, type, info, SidText(owner), DaclText(dacl, info & PROTECTED_DACL_SECURITY_INFORMATION)});
    return SetNamedSecurityInfoW(name, type, info, owner, group, dacl, sacl);
}

} // namespace

TEST_F(LogFileTest, FolderGetsItsProtectedAccessList)
{
    UniqueLocalMemory wanted;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        kLogFolderSddl, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(wanted.put()), nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL wantedDacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(wanted.get(), &present, &wantedDacl, &defaulted));
    const std::wstring expected = DaclText(wantedDacl, true);
    ASSERT_EQ(expected.substr(0, 3), L"D:P");

    // A folder the service makes, and one someone else made before it with
    // what its parent passes on: both are given the list, protected.
    g_pfnSetNamedSecurityInfo = RecordSetNamedSecurityInfo;
    for (bool existing : {false, true}) {
        g_SecurityCalls.clear();
        fs::remove_all(m_folder);
        if (existing)
            fs::create_directories(m_folder);
        CLogFile log(m_folder.wstring(), kDefaultLogFileMaxBytes);
        EXPECT_TRUE(log.IsOpen());
        ASSERT_EQ(g_SecurityCalls.size(), 1u);
        const SecurityCall& call = g_SecurityCalls[0];
        EXPECT_EQ(call.name, m_folder.wstring());
        EXPECT_EQ(call.type, SE_FILE_OBJECT);
        EXPECT_EQ(call.info, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                               PROTECTED_DACL_SECURITY_INFORMATION));
        EXPECT_EQ(call.owner, L"S-1-5-32-544"); // Administrators
        EXPECT_EQ(call.dacl, expected) << "existing folder: " << existing;
    }
    g_pfnSetNamedSecurityInfo = SetNamedSecurityInfoW;

    // Read back. Wine stores no list on a file: it reads back what the Unix
    // modes it made of the list give, so only Windows compares it.
    UniqueLocalMemory found;
    PSID foundOwner = nullptr;
    PACL foundDacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(m_folder.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &foundOwner, nullptr,
                                    &foundDacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(found.put())),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(found.get(), &control, &revision));
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        EXPECT_EQ(SidText(foundOwner), L"S-1-5-32-544");
        EXPECT_EQ(DaclText(foundDacl, control & SE_DACL_PROTECTED), expected);
    }
}

TEST_F(LogFileTest, LinksAndMissingFoldersAreRefused)
{
    // A log name that is a second name of another file: that file stays
    // untouched.
    fs::create_directories(m_folder);
    const fs::path victim = m_root / L"victim.txt";
    std::ofstream(victim) << "keep";
    ASSERT_TRUE(CreateHardLinkW(Log().c_str(), victim.c_str(), nullptr)) << GetLastError();
    {
        CLogFile log(m_folder.wstring(), kDefaultLogFileMaxBytes);
        EXPECT_FALSE(log.IsOpen());
        log.Write(L"must not arrive");
    }
    EXPECT_EQ(ReadShared(victim), "keep");
    EXPECT_TRUE(m_trace.WaitFor(Line("ERROR Log file %s is a link or has more than one name; no log file", Log()),
                                std::chrono::seconds(10)));

    struct Case { fs::path folder; const char* line; };
    std::ofstream(m_root / L"plain.txt") << "a file";
    const Case cases[] = {
        {m_root / L"plain.txt", "ERROR Log folder %s is a link or no folder; no log file"},
        {m_root / L"missing" / kLogFolderName, "ERROR Log folder %s could not be made (error 3); no log file"},
    };
    for (const Case& c : cases) {
        CLogFile log(c.folder.wstring(), kDefaultLogFileMaxBytes);
        EXPECT_FALSE(log.IsOpen());
        log.Write(L"must not arrive");
        EXPECT_TRUE(m_trace.WaitFor(Line(c.line, c.folder), std::chrono::seconds(10))) << c.line;
    }
    EXPECT_EQ(ReadShared(m_root / L"plain.txt"), "a file");
}

TEST(LogFileMaxBytes, StoredCapHasADefaultAndAFloor)
{
    struct Case { bool stored; DWORD value; DWORD cap; };
    const Case cases[] = {
        {false, 0, 4u << 20}, {true, 0, 4096}, {true, 4095, 4096}, {true, 4096, 4096}, {true, 100000, 100000},
    };
    for (const Case& c : cases) {
        CSettingsStore store(HKEY_LOCAL_MACHINE);
        if (c.stored)
            ASSERT_TRUE(store.SetDword(kLogFileMaxBytesValueName, c.value));
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kLogFileMaxBytesValueName);
        EXPECT_EQ(ReadLogFileMaxBytes(store), c.cap) << c.value;
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kLogFileMaxBytesValueName);
}
