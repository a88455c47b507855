#pragma once
// Starts tools' workload.exe and reads back which Linux task carries each of
// its threads, so that a test can read thread affinities from the Linux side.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"

class CWorkloadProcess {
public:
    CWorkloadProcess() = default;
    CWorkloadProcess(const CWorkloadProcess&) = delete;
    CWorkloadProcess& operator=(const CWorkloadProcess&) = delete;
    ~CWorkloadProcess(); // ends the process

    // Starts it with the given options (but -seconds) and waits for its
    // "ready" line.
    bool Start(const std::wstring& options, std::string& error);

    DWORD ProcessId() const { return m_processId; }
    unsigned long UnixPid() const { return m_unixPid; }
    // Every Linux task of the process, Wine's own included.
    std::vector<unsigned long> UnixTasks() const;
    // The Linux tasks of the threads of one kind ("busy", "idle", "main").
    std::vector<unsigned long> UnixTasks(const std::string& kind) const;

private:
    UniqueKernelHandle m_hProcess;
    DWORD m_processId = 0;
    unsigned long m_unixPid = 0;
};

// The task's Cpus_allowed_list as Linux prints it ("0", "0-1"), empty when
// the task is gone.
std::string UnixCpusAllowed(unsigned long pid, unsigned long task);

// A mask in the same notation.
std::string CpuListOf(std::uint64_t mask);
