#include "tests/win/engine/workload_process.h"

#include <fstream>

#include "tests/win/support/deadline.h"

namespace {

std::wstring BinFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::string TaskFolder(unsigned long pid) { return "Z:\\proc\\" + std::to_string(pid) + "\\task\\"; }

std::string ReadLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The numeric entries of a /proc folder.
std::vector<unsigned long> NumericEntries(const std::string& folder)
{
    std::vector<unsigned long> ids;
    WIN32_FIND_DATAA found = {};
    HANDLE hFind = FindFirstFileA((folder + "*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return ids;
    do {
        if (found.cFileName[0] >= '1' && found.cFileName[0] <= '9')
            ids.push_back(std::stoul(found.cFileName));
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
    return ids;
}

} // namespace

CWorkloadProcess::~CWorkloadProcess()
{
    if (m_hProcess) {
        TerminateProcess(m_hProcess.get(), 0);
        WaitForSingleObject(m_hProcess.get(), ScaledDeadline(10000));
    }
}

bool CWorkloadProcess::Start(const std::wstring& options, std::string& error)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    UniqueKernelHandle hRead, hWrite;
    if (!CreatePipe(hRead.put(), hWrite.put(), &inherit, 0)) {
        error = "CreatePipe failed";
        return false;
    }
    SetHandleInformation(hRead.get(), HANDLE_FLAG_INHERIT, 0);

    // It lives two minutes, stretched like a deadline: a test slowed down by
    // other work must not outlive it. The destructor ends it sooner.
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(ScaledDeadline(std::chrono::minutes(2)));
    std::wstring command =
        L"\"" + BinFolder() + L"workload.exe\" " + options + L" -seconds " + std::to_wstring(lifetime.count());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = hWrite.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        error = "CreateProcess failed: " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    m_hProcess.reset(info.hProcess);
    m_processId = info.dwProcessId;
    hWrite.reset(); // the child holds the only write end: its exit ends our reads

    std::string output;
    char buffer[256];
    DWORD read = 0;
    while (output.find("ready") == std::string::npos) {
        if (!ReadFile(hRead.get(), buffer, sizeof(buffer), &read, nullptr) || read == 0) {
            error = "workload ended before it was ready: " + output;
            return false;
        }
        output.append(buffer, read);
    }
    // The main thread named itself after its id, which makes its Linux
    // process the one whose comm reads so.
    const std::string mainName = "main-" + std::to_string(info.dwThreadId);
    for (unsigned long pid : NumericEntries("Z:\\proc\\")) {
        if (ReadLine("Z:\\proc\\" + std::to_string(pid) + "\\comm") == mainName) {
            m_unixPid = pid;
            return true;
        }
    }
    error = "no Linux process is named " + mainName;
    return false;
}

std::vector<unsigned long> CWorkloadProcess::UnixTasks() const { return NumericEntries(TaskFolder(m_unixPid)); }

std::vector<unsigned long> CWorkloadProcess::UnixTasks(const std::string& kind) const
{
    std::vector<unsigned long> tasks;
    for (unsigned long task : UnixTasks())
        if (ReadLine(TaskFolder(m_unixPid) + std::to_string(task) + "\\comm").rfind(kind + "-", 0) == 0)
            tasks.push_back(task);
    return tasks;
}

std::string UnixCpusAllowed(unsigned long pid, unsigned long task)
{
    std::ifstream status(TaskFolder(pid) + std::to_string(task) + "\\status");
    const std::string key = "Cpus_allowed_list:";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            std::string value = line.substr(key.size());
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    return {};
}

std::string CpuListOf(std::uint64_t mask)
{
    std::string list;
    for (int cpu = 0; cpu < 64;) {
        if (!(mask >> cpu & 1)) {
            ++cpu;
            continue;
        }
        int last = cpu;
        while (last + 1 < 64 && (mask >> (last + 1) & 1))
            ++last;
        if (!list.empty())
            list += ',';
        list += std::to_string(cpu);
        if (last > cpu)
            list += '-' + std::to_string(last);
        cpu = last + 1;
    }
    return list;
}
