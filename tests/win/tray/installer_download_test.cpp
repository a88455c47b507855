// DownloadAndRunInstaller with installers that must never be started, and the
// file handling that keeps the checked file the started one. Signed
// installers are covered by the end-to-end update script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/win/tray/local_http_server.h"
#include "tests/win/tray/test_paths.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/tray/update_test_support.h"
#include "tray/installer_file.h"
#include "tray/update.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
constexpr DWORD kUntouched = 5;

// An empty folder of that name in the temporary folder.
fs::path FreshTempFolder(const wchar_t* name)
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    fs::path folder = fs::path(temp) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

class InstallerDownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_trace.Started());
        m_temp = FreshTempFolder(L"velmo-installer-test");
        fs::create_directories(m_temp / L"Velmorin");
        SetUserDword(L"UpdateFinished", kUntouched);
        m_unsigned = ReadWholeFile(fs::path(TestBinFolder()) / L"fake_installer.exe");
        ASSERT_FALSE(m_unsigned.empty());
    }
    void TearDown() override
    {
        DeleteUserValue(L"UpdateFinished");
        fs::remove_all(m_temp);
    }

    InstallerSource Source(const std::wstring& base) const
    {
        return {base, L"Norwyn LLC", m_temp.wstring() + L"\\"};
    }
    fs::path Installer() const { return m_temp / L"Velmorin" / L"velmorinsetup.exe"; }
    std::string SavePathLine() const
    {
        return "Download save path: " + Narrow(m_temp.wstring()) + "\\\\Velmorin\\velmorinsetup.exe";
    }
    // Nothing was started and the update flag kept its value.
    void ExpectNotStarted()
    {
        EXPECT_FALSE(fs::exists(m_temp / L"Velmorin" / L"installer-record.txt"));
        EXPECT_EQ(UserDword(L"UpdateFinished"), kUntouched);
    }

    CLocalHttpServer m_server;
    CTraceCapture m_trace;
    fs::path m_temp;
    std::string m_unsigned;
};

struct RejectCase {
    const char* name;
    bool reachable;
    const char* body;     // nullptr: the unsigned test installer
    std::size_t cutAfter; // bytes sent of the body
    const char* failure;  // the last line, or the beginning of it
};

TEST_F(InstallerDownloadTest, InstallersThatFailAnyCheckAreNeverStarted)
{
    const RejectCase cases[] = {
        {"server unreachable", false, "", std::string::npos, "ERROR downloading file"},
        {"empty installer", true, "", std::string::npos, "ERROR downloading file"},
        {"error page", true, "<html>Not Found</html>", std::string::npos, "ERROR installer signature not valid - "},
        {"unsigned program", true, nullptr, std::string::npos, "ERROR installer signature not valid - 800b0100"},
        {"cut off program", true, nullptr, 30000, "ERROR installer signature not valid - "},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Installer());
        HttpAnswer answer{c.body ? c.body : m_unsigned};
        answer.cutAfter = c.cutAfter;
        m_server.Answer("/files/velmorinsetup.exe", answer);
        std::wstring base =
            c.reachable ? m_server.BaseUrl() : L"http://127.0.0.1:" + std::to_wstring(UnusedLocalPort());
        std::string received = answer.body.substr(0, c.cutAfter);
        std::size_t before = m_trace.Count();

        EXPECT_FALSE(DownloadAndRunInstaller(Source(base)));
        ExpectNotStarted();
        bool saved = !received.empty();
        EXPECT_EQ(fs::exists(Installer()), saved);
        if (saved) {
            EXPECT_EQ(ReadWholeFile(Installer()), received);
        }

        Lines lines = m_trace.LinesThrough(c.failure, before);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], SavePathLine());
        EXPECT_EQ(lines[1], "DownloadFile URL: " + Narrow(base) + "/files/velmorinsetup.exe\n");
        EXPECT_EQ(lines[2], c.reachable ? "Returned download size of " + std::to_string(received.size()) + " bytes"
                                        : "ERROR - AS_ERROR_CONNECT_GENERAL");
        EXPECT_EQ(lines[3].rfind(c.failure, 0), 0u) << lines[3];
    }
}

TEST_F(InstallerDownloadTest, LinkedInstallerNameIsReplacedNotWrittenThrough)
{
    fs::path victim = m_temp / L"victim.txt";
    WriteWholeFile(victim, "precious");
    ASSERT_TRUE(CreateHardLinkW(Installer().c_str(), victim.c_str(), nullptr)) << GetLastError();
    m_server.Answer("/files/velmorinsetup.exe", {m_unsigned});

    EXPECT_FALSE(DownloadAndRunInstaller(Source(m_server.BaseUrl())));
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    EXPECT_EQ(ReadWholeFile(Installer()), m_unsigned);
    ExpectNotStarted();
}

TEST_F(InstallerDownloadTest, InstallerStillOpenElsewhereCannotBeReplaced)
{
    WriteWholeFile(Installer(), "earlier installer");
    UniqueKernelHandle running(CreateFileW(Installer().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(running);
    m_server.Answer("/files/velmorinsetup.exe", {m_unsigned});
    std::size_t before = m_trace.Count();

    EXPECT_FALSE(DownloadAndRunInstaller(Source(m_server.BaseUrl())));
    EXPECT_EQ(m_trace.LinesThrough("ERROR creating file", before).back(), "ERROR creating file");
    running.reset();
    EXPECT_EQ(ReadWholeFile(Installer()), "earlier installer");
    ExpectNotStarted();
}

TEST_F(InstallerDownloadTest, InstallerOfHundredsOfMegabytesIsSavedWhole)
{
    constexpr std::uint64_t kSize = 200ull << 20;
    HttpAnswer answer;
    answer.patternSize = kSize;
    m_server.Answer("/files/velmorinsetup.exe", answer);
    std::size_t before = m_trace.Count();

    EXPECT_FALSE(DownloadAndRunInstaller(Source(m_server.BaseUrl())));
    Lines lines = m_trace.LinesThrough("ERROR installer signature not valid", before);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Returned download size of " + std::to_string(kSize) + " bytes");
    ASSERT_EQ(fs::file_size(Installer()), kSize);
    std::string saved = ReadWholeFile(Installer());
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < kSize; ++i)
        wrong += static_cast<std::uint8_t>(saved[i]) != PatternByte(i);
    EXPECT_EQ(wrong, 0u);
    ExpectNotStarted();
}

// The saved file, once held, can be read and started but not changed,
// deleted or renamed by anyone else.
TEST(InstallerFileTest, HeldFileKeepsWritersAndDeletersOut)
{
    fs::path folder = FreshTempFolder(L"velmo-held-test");
    std::wstring path = (folder / L"velmorinsetup.exe").wstring();

    FileIdentity identity;
    ASSERT_EQ(SaveNewFile(path, {'M', 'Z', 1, 2}, identity), SaveResult::Saved);
    UniqueKernelHandle held;
    ASSERT_TRUE(HoldSavedFile(path, identity, held));

    UniqueKernelHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileW(path.c_str(), (folder / L"other.exe").c_str()));
    UniqueKernelHandle reader(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader);
    reader.reset();

    held.reset();
    writer.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(writer);
    writer.reset();

    // A file swapped in under the same name is not the one that was saved.
    std::wstring other = (folder / L"other.exe").wstring();
    WriteWholeFile(other, "swapped");
    ASSERT_TRUE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(HoldSavedFile(path, identity, held));
    fs::remove_all(folder);
}

TEST(InstallerFileTest, OnlyARealFolderIsHeld)
{
    fs::path folder = FreshTempFolder(L"velmo-folder-test");
    WriteWholeFile(folder / L"plain.txt", "x");
    UniqueKernelHandle hFolder;
    EXPECT_TRUE(HoldRealFolder(folder.wstring(), hFolder));
    // A held folder cannot be renamed away and replaced.
    EXPECT_FALSE(MoveFileW(folder.c_str(), (folder.wstring() + L"-moved").c_str()));
    hFolder.reset();
    EXPECT_FALSE(HoldRealFolder((folder / L"plain.txt").wstring(), hFolder));
    EXPECT_FALSE(HoldRealFolder((folder / L"missing").wstring(), hFolder));
    fs::remove_all(folder);
}

} // namespace
