// The status pipe end to end in this process: the service's server on a
// pipe of the test's own, the readers' client, and servers that misbehave.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/status_wire.h"
#include "common/win32/status_client.h"
#include "common/win32/unique_handle.h"
#include "service/status_pipe.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/support/deadline.h"

namespace {

// Runs the service's server function and the readers' client against each other in one process. A
// status goes from a CStatusBoard through ServeStatusPipe and a named pipe to ReadStatusPipe, and
// the EngineStatus that arrives is compared with the one published. Where a test needs a server
// that misbehaves, it makes the pipe itself with CreateNamedPipeW. Servers run on their own
// threads, so the helpers retry until the pipe exists, and threads are stopped through an event
// and joined before the board and the events they use go away.
EngineStatus Sample()
{
    EngineStatus s;
    s.settings.enableDLM = true;
    s.settings.refreshRate = 500;
    s.settings.threadCount = 2;
    s.settings.prioritizedAffinity = 0x1;
    s.settings.inclusions = L"*";
    s.cycles = 9;
    s.pinned = {{100, 104, 9000, L"game.exe"}};
    s.pinnedTotal = 1;
    return s;
}

// The process id keeps two runs of this program at the same time apart, and the suffix keeps the
// tests apart: process 1234 with "acl" uses \\.\pipe\velmo-test-1234-acl.
std::wstring PipeName(const wchar_t* test)
{
    return L"\\\\.\\pipe\\velmo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + test;
}

// The service's server on its own thread until the test ends.
class ServedPipe {
public:
    // The name is copied into the thread's lambda, but the board is captured by reference, so a
    // test has to declare its board before the ServedPipe. The event is manual-reset: once set it
    // stays set, whenever the server gets round to looking at it.
    ServedPipe(const std::wstring& name, const CStatusBoard& board)
        : m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_thread([this, name, &board] { m_served = ServeStatusPipe(name.c_str(), board, m_stop.get()); })
    {
    }
    // A std::thread destroyed while still joinable terminates the program, so the join must happen
    // here even when a failed ASSERT leaves the test early.
    ~ServedPipe() { Stop(); }
    // Gives back what ServeStatusPipe returned. m_served is written by the thread and read only
    // after the join, so it needs no lock. A second call, such as the destructor's after a test's
    // own, finds nothing to join and returns the same value.
    bool Stop()
    {
        SetEvent(m_stop.get());
        if (m_thread.joinable())
            m_thread.join();
        return m_served;
    }

private:
    UniqueKernelHandle m_stop;
    bool m_served = false;
    // Declared last because members are built in declaration order: the thread starts at once, and
    // it uses m_stop and writes m_served.
    std::thread m_thread;
};

// The server's thread makes its pipe in its own time, late on a loaded
// machine: the readers below try again until it is there, up to this long.
constexpr DWORD kServerDeadlineMs = 20000;

// Reads with the real client, waiting for the server to have made the pipe.
DWORD Read(const std::wstring& name, DWORD serverPid, EngineStatus& status, std::wstring& message,
           DWORD timeoutMs = 2000)
{
    // The deadline is looked at after an attempt, so at least one is made. Only
    // ERROR_FILE_NOT_FOUND is tried again; any other result, success included, goes straight back
    // to the test. timeoutMs limits a single attempt, not the whole wait.
    const ULONGLONG deadline = GetTickCount64() + ScaledDeadline(kServerDeadlineMs);
    for (;;) {
        const DWORD error = ReadStatusPipe(name.c_str(), serverPid, ScaledDeadline(timeoutMs), status, message);
        if (error != ERROR_FILE_NOT_FOUND || GetTickCount64() > deadline)
            return error;
        Sleep(20);
    }
}

// Opens the pipe without the client, for tests that need the bare handle. At the deadline the
// result is an empty handle, which callers must check.
UniqueKernelHandle OpenForReading(const std::wstring& name)
{
    const ULONGLONG deadline = GetTickCount64() + ScaledDeadline(kServerDeadlineMs);
    for (;;) {
        UniqueKernelHandle pipe(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // Taken directly after the open, before another call can replace the thread's last error;
        // the choice between the two ways of waiting depends on it.
        const DWORD error = GetLastError();
        if (pipe || GetTickCount64() > deadline)
            return pipe;
        // Busy: the one instance serves the reader before; absent: not made yet.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 1000);
        else
            Sleep(20);
    }
}

} // namespace

TEST(StatusPipeTest, ReaderGetsTheBoardAsTheEngineLastPublishedIt)
{
    CStatusBoard board;
    board.Publish(Sample());
    const std::wstring name = PipeName(L"roundtrip");
    ServedPipe served(name, board);
    EngineStatus got;
    std::wstring message;
    ASSERT_EQ(Read(name, GetCurrentProcessId(), got, message), NO_ERROR) << message;
    EXPECT_EQ(got, Sample());

    // Each reader sees what is on the board when it connects.
    EngineStatus later = Sample();
    later.cycles = 10;
    later.pinned.clear();
    later.pinnedTotal = 0;
    board.Publish(later);
    // The same got is used for all three reads, so each comparison also shows that the client
    // replaces what the previous read left there.
    ASSERT_EQ(Read(name, GetCurrentProcessId(), got, message), NO_ERROR) << message;
    EXPECT_EQ(got, later);
    board.Clear();
    ASSERT_EQ(Read(name, GetCurrentProcessId(), got, message), NO_ERROR) << message;
    // got held cycles = 10 before this read; a cleared board must bring it back to a default
    // EngineStatus rather than leave old values.
    EXPECT_EQ(got, EngineStatus{});
    EXPECT_TRUE(served.Stop());
}

TEST(StatusPipeTest, ReadersThatLeaveOrTryToWriteDoNotStopTheServer)
{
    CStatusBoard board;
    board.Publish(Sample());
    const std::wstring name = PipeName(L"rude");
    ServedPipe served(name, board);
    // Even rounds close the handle without reading a byte, odd rounds try a write first. With one
    // instance serving reader after reader, a server that gave up on any of them would make a
    // later OpenForReading run into its deadline.
    for (int i = 0; i < 200; ++i) {
        UniqueKernelHandle pipe = OpenForReading(name);
        ASSERT_TRUE(pipe) << "connection " << i;
        if (i % 2) {
            // Nothing a reader writes gets anywhere: its handle has no right to.
            const char garbage[] = "\xff\x00GET / HTTP/1.0\r\n";
            DWORD written = 0;
            EXPECT_FALSE(WriteFile(pipe.get(), garbage, sizeof(garbage), &written, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
    }
    EngineStatus got;
    std::wstring message;
    ASSERT_EQ(Read(name, GetCurrentProcessId(), got, message), NO_ERROR) << message;
    EXPECT_EQ(got, Sample());
}

TEST(StatusPipeTest, PipeIsReadOnlyForItsThreeGroupsAndClosedToTheNetwork)
{
    CStatusBoard board;
    const std::wstring name = PipeName(L"acl");
    ServedPipe served(name, board);
    UniqueKernelHandle pipe = OpenForReading(name);
    ASSERT_TRUE(pipe);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    // Reading the DACL needs READ_CONTROL, which generic read on a file or pipe handle includes.
    // dacl points into descriptor, so only descriptor is freed.
    ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    UniqueLocalMemory ownedDescriptor(descriptor);
    wchar_t* sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &sddl, nullptr));
    UniqueLocalMemory ownedText(sddl);
    // Windows stores generic read as the file rights it stands for; Wine
    // keeps it as given.
    std::wstring stored(sddl);
    // Both pieces are four characters long, so only the rights field changes: (A;;FR;;;SY) becomes
    // (A;;GR;;;SY). The loop ends because the replacement does not contain what is searched for.
    for (std::size_t at; (at = stored.find(L";FR;")) != std::wstring::npos;)
        stored.replace(at, 4, L";GR;");
    EXPECT_EQ(stored, kStatusPipeSddl);
}

TEST(StatusPipeTest, ProgramHoldingTheNameIsNotServedAndNotBelieved)
{
    const std::wstring name = PipeName(L"squat");
    UniqueKernelHandle squatter(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 0, 0,
                                                 nullptr));
    ASSERT_TRUE(squatter);
    CStatusBoard board;
    UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The stop event is never set, so this returns only because the server gives up by itself when
    // the name is taken.
    EXPECT_FALSE(ServeStatusPipe(name.c_str(), board, stop.get()));

    // A reader that expects the service's process finds another server, and
    // leaves before reading a byte.
    EngineStatus got;
    std::wstring message;
    // The squatter lives in this process, so any other process id makes it the wrong server;
    // adding 4 gives one that is certain to differ.
    EXPECT_EQ(ReadStatusPipe(name.c_str(), GetCurrentProcessId() + 4, 2000, got, message),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(message, L"The status pipe is not served by the service; its answer is ignored");
    EXPECT_EQ(got, EngineStatus{});
}

TEST(StatusPipeTest, BadRepliesGiveAClearErrorInBoundedTime)
{
    const std::vector<std::uint8_t> good = EncodeStatus(Sample());
    std::vector<std::uint8_t> huge = good;
    // The length is little-endian: 0x20 in its third byte is 0x20 << 16 = 2097152. The bytes after
    // it stay those of the good reply, far fewer than announced.
    huge[8] = 0, huge[9] = 0, huge[10] = 0x20, huge[11] = 0; // announces 2 MiB
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply;
        bool holds; // keeps the pipe open after its reply
        DWORD error;
        const wchar_t* message;
    };
    // The refused replies that hold the pipe open expect ERROR_INVALID_DATA, not ERROR_TIMEOUT:
    // the client has to reject them from the bytes it has, without waiting for more. The same half
    // reply appears twice, and only whether the server hangs up decides between "cut short" and a
    // timeout.
    const Case cases[] = {
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), false,
         ERROR_INVALID_DATA, L"The service's status reply was cut short"},
        {"someone else's bytes", std::vector<std::uint8_t>(64, 0x41), true, ERROR_INVALID_DATA,
         L"The service's status reply is not one this program reads"},
        {"too large", huge, true, ERROR_INVALID_DATA, L"The service's status reply is too large; it is ignored"},
        {"never answers", {}, true, ERROR_TIMEOUT, L"The service did not answer in time"},
        {"stops halfway", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), true,
         ERROR_TIMEOUT, L"The service did not answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = PipeName(L"bad");
        // Made before the client is called, so ReadStatusPipe needs no retry here. It allows one
        // instance, and each round reuses the name, which works because the handle closes at the
        // end of the round.
        UniqueKernelHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64 * 1024, 0,
                                                   0, nullptr));
        ASSERT_TRUE(server);
        UniqueKernelHandle readerGone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Captures the round's locals by reference, hence the join below before they go. If the
        // client connects first, ConnectNamedPipe reports failure although the connection stands,
        // so its result is not used.
        std::thread serve([&] {
            ConnectNamedPipe(server.get(), nullptr);
            DWORD written = 0;
            if (!c.reply.empty())
                WriteFile(server.get(), c.reply.data(), static_cast<DWORD>(c.reply.size()), &written, nullptr);
            if (c.holds)
                WaitForSingleObject(readerGone.get(), ScaledDeadline(30000));
            else
                FlushFileBuffers(server.get()); // until the reader has it all
            // Disconnecting throws away what the reader has not yet read, which is why the branch
            // that does not hold flushes first.
            DisconnectNamedPipe(server.get());
        });
        EngineStatus got;
        std::wstring message;
        const ULONGLONG start = GetTickCount64();
        const DWORD error = ReadStatusPipe(name.c_str(), 0, 500, got, message);
        const ULONGLONG took = GetTickCount64() - start;
        // Has to come before the join: a server that holds its pipe would otherwise sit out its
        // whole wait.
        SetEvent(readerGone.get());
        serve.join();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(message, c.message);
        // Half of a valid status was delivered in two of the cases; none of it may show up in the
        // result.
        EXPECT_EQ(got, EngineStatus{});
        // Thirty times the 500 ms given to the reader, which leaves room for a loaded machine.
        EXPECT_LT(took, 15000u) << "the reader waited on";
    }
}

TEST(StatusPipeTest, NoPipeMeansAServiceWithoutStatus)
{
    EngineStatus got;
    std::wstring message;
    // Calls the client directly, since the Read helper would take this very error as "not made
    // yet" and retry until its deadline.
    EXPECT_EQ(ReadStatusPipe(PipeName(L"none").c_str(), 0, 500, got, message), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(message, L"The service runs but its status pipe is not there; the service's log says why");
}

TEST(StatusPipeTest, NameHeldByAnotherProgramIsTakenOverOnceItLetsGo)
{
    // Capturing starts before the server's thread does, so that its first failed attempt is among
    // the lines.
    CTraceCapture trace;
    ASSERT_TRUE(trace.Started()) << trace.StartError();
    const std::wstring name = PipeName(L"retake");
    UniqueKernelHandle squatter(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 0, 0,
                                                 nullptr));
    ASSERT_TRUE(squatter);
    CStatusBoard board;
    board.Publish(Sample());
    UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread server([&] { ServeStatusPipeUntilStopped(name.c_str(), board, stop.get()); });

    // While the other program holds the name, a reader is told so.
    const std::string trying = "Status pipe: trying again every 1000 ms until the service stops";
    // Seeing this line means an attempt has already failed, so the reader below meets the squatter
    // while the server is in its retry loop.
    ASSERT_TRUE(trace.WaitFor(trying, std::chrono::seconds(20)));
    EngineStatus got;
    std::wstring message;
    EXPECT_EQ(ReadStatusPipe(name.c_str(), GetCurrentProcessId() + 4, 2000, got, message),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Closes the only instance, which frees the name for the server's next attempt.
    squatter.reset();

    // Once it has let go, the service's server has the name.
    EXPECT_TRUE(trace.WaitFor("Status pipe made: it is served from now on", std::chrono::seconds(20)));
    ASSERT_EQ(Read(name, GetCurrentProcessId(), got, message), NO_ERROR) << message;
    EXPECT_EQ(got, Sample());
    // The reason was said once, however often it was tried again.
    const std::vector<std::string> lines = trace.Lines();
    // Matched by its beginning, as the rest of the line carries the reason.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("ERROR Status pipe not created: "); }),
              1);
    EXPECT_EQ(trace.CountOf(trying), 1u);
    SetEvent(stop.get());
    server.join();
}
