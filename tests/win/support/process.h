#pragma once
// Real second processes for tests: another program, or this test program
// itself in a child role (see WIN_TEST_CHILD).
#include <windows.h>

#include <functional>
#include <string>

struct ProcessResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string output; // stdout and stderr together, as bytes
};

// Runs a command line to its end (or the deadline, after which it is
// terminated and reported as not finished with exit code WAIT_TIMEOUT).
ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 30000);

// This test program's own path, quoted, for child roles.
std::wstring SelfCommand(const std::wstring& childRole);

// A child role: `win_tests.exe --child NAME` runs the function and exits with
// its result instead of running the tests.
using ChildMain = std::function<int()>;
bool RegisterChild(const wchar_t* name, ChildMain main);
int RunChild(const std::wstring& name);

#define WIN_TEST_CHILD_CAT2(a, b) a##b
#define WIN_TEST_CHILD_CAT(a, b) WIN_TEST_CHILD_CAT2(a, b)
#define WIN_TEST_CHILD(name)                                                                          \
    static int WIN_TEST_CHILD_CAT(ChildMain_, __LINE__)();                                          \
    static const bool WIN_TEST_CHILD_CAT(g_childRegistered_, __LINE__) =                            \
        RegisterChild(name, WIN_TEST_CHILD_CAT(ChildMain_, __LINE__));                              \
    static int WIN_TEST_CHILD_CAT(ChildMain_, __LINE__)()
