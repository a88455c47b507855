#include "tests/win/support/process.h"

#include <map>
#include <thread>

#include "common/win32/unique_handle.h"
#include "tests/win/support/deadline.h"

namespace {
std::map<std::wstring, ChildMain>& Children()
{
    static std::map<std::wstring, ChildMain> children;
    return children;
}
} // namespace

bool RegisterChild(const wchar_t* name, ChildMain main)
{
    Children()[name] = std::move(main);
    return true;
}

int RunChild(const std::wstring& name)
{
    auto it = Children().find(name);
    return it == Children().end() ? 127 : it->second();
}

std::wstring SelfCommand(const std::wstring& childRole)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return L"\"" + std::wstring(path) + L"\" --child " + childRole;
}

ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueKernelHandle readEnd, writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0))
        return result;
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION info{};
    std::wstring mutableLine = commandLine;
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return result;
    UniqueKernelHandle process(info.hProcess), thread(info.hThread);
    writeEnd.reset();
    result.started = true;

    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr) && got)
            result.output.append(buffer, got);
    });
    if (WaitForSingleObject(process.get(), ScaledDeadline(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), WAIT_TIMEOUT);
        WaitForSingleObject(process.get(), INFINITE);
    }
    GetExitCodeProcess(process.get(), &result.exitCode);
    reader.join();
    return result;
}
