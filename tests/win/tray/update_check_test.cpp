// The version check and DownloadFile against a local HTTP server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "tests/win/support/deadline.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/tray/local_http_server.h"
#include "tests/win/tray/update_test_support.h"
#include "tray/update.h"

namespace {

using Lines = std::vector<std::string>;

class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_trace.Started());
        ASSERT_TRUE(m_hDone);
        DeleteUserValue(L"UpdateChecksDisabled");
        SetLatestVersion(L"0.0.0.0");
    }
    void TearDown() override { DeleteUserValue(L"UpdateChecksDisabled"); }

    bool Signalled() { return WaitForSingleObject(m_hDone.get(), 0) == WAIT_OBJECT_0; }
    std::string VersionUrl() { return Narrow(m_server.BaseUrl()) + "/versioninfo/velmorin/"; }

    CLocalHttpServer m_server;
    CTraceCapture m_trace;
    UniqueKernelHandle m_hDone{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

struct AnswerCase {
    const char* name;
    std::string body;
    bool signalled;
    std::wstring latest;
};

TEST_F(UpdateCheckTest, AnswersAreStoredOrRejected)
{
    const AnswerCase cases[] = {
        {"newer", "0.0.7.0", true, L"0.0.7.0"},
        {"line break kept", "0.0.7.0\r\n", true, L"0.0.7.0\r\n"},
        {"text ends at a zero byte", std::string("0.0.9.1\0junk", 12), true, L"0.0.9.1"},
        {"no version at all", "Service Unavailable", true, L"Service Unavailable"},
        {"empty", "", false, L"0.0.0.0"},
        {"first byte zero", std::string("\0" "0.0.7.0", 8), false, L"0.0.0.0"},
        {"a megabyte of digits", std::string(1 << 20, '9'), true, std::wstring(1 << 20, L'9')},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetLatestVersion(L"0.0.0.0");
        m_server.Answer("/versioninfo/velmorin/", {c.body});
        SetEvent(m_hDone.get()); // a check starts by resetting its event
        CheckForUpdate(m_hDone.get(), m_server.BaseUrl());
        EXPECT_EQ(Signalled(), c.signalled);
        EXPECT_EQ(GetLatestVersion(), c.latest);
        Lines expected = {"DownloadFile URL: " + VersionUrl() + "\n",
                          "Returned download size of " + std::to_string(c.body.size()) + " bytes"};
        if (!c.signalled)
            expected.push_back("ERROR checking update");
        Lines lines = m_trace.LinesThrough(expected.back());
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    }
}

TEST_F(UpdateCheckTest, ErrorPageIsStoredAndOffersNothing)
{
    CheckForUpdate(m_hDone.get(), m_server.BaseUrl()); // no answer set: 404 page
    EXPECT_TRUE(Signalled());
    EXPECT_NE(GetLatestVersion().find(L"404"), std::wstring::npos);
    EXPECT_EQ(PackVersion(GetLatestVersion().c_str()), 0u);
}

TEST_F(UpdateCheckTest, DisabledChecksSendNoRequestAndSignal)
{
    m_server.Answer("/versioninfo/velmorin/", {"0.0.7.0"});
    SetUserDword(L"UpdateChecksDisabled", 1);
    CheckForUpdate(m_hDone.get(), m_server.BaseUrl());
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(m_server.Requests("/versioninfo/velmorin/"), 0);
    EXPECT_EQ(GetLatestVersion(), L"0.0.0.0");
}

TEST_F(UpdateCheckTest, UnreachableServerIsAConnectError)
{
    std::wstring base = L"http://127.0.0.1:" + std::to_wstring(UnusedLocalPort());
    CheckForUpdate(m_hDone.get(), base);
    EXPECT_FALSE(Signalled());
    EXPECT_EQ(GetLatestVersion(), L"0.0.0.0");
    Lines expected = {"DownloadFile URL: " + Narrow(base) + "/versioninfo/velmorin/\n",
                      "ERROR - AS_ERROR_CONNECT_GENERAL", "ERROR checking update"};
    Lines lines = m_trace.LinesThrough(expected.back());
    EXPECT_EQ(lines, expected);
}

TEST_F(UpdateCheckTest, ThreadProcedureUsesTheConfiguredServerOnlyWhenEnabled)
{
    // With checks disabled the thread signals without touching the network,
    // whatever the configured server is.
    SetUserDword(L"UpdateChecksDisabled", 1);
    UniqueKernelHandle thread(CreateThread(nullptr, 0, UpdateCheckThread, m_hDone.get(), 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(thread.get(), ScaledDeadline(10000)), WAIT_OBJECT_0);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(std::wstring(kUpdateBaseUrl).rfind(L"https://", 0), 0u);
}

TEST_F(UpdateCheckTest, BodyCutOffMidTransferIsReturnedAsReceived)
{
    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(PatternByte(i));
    HttpAnswer answer{body};
    answer.cutAfter = 40000;
    m_server.Answer("/cut", answer);
    std::vector<BYTE> received;
    EXPECT_TRUE(DownloadFile((m_server.BaseUrl() + L"/cut").c_str(), received));
    EXPECT_EQ(std::string(received.begin(), received.end()), body.substr(0, 40000));
    EXPECT_EQ(m_trace.LinesThrough("Returned download size of 40000 bytes").back(),
              "Returned download size of 40000 bytes");
}

} // namespace
