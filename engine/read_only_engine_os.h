#pragma once
// The machine as a dry run sees it: everything is read, nothing is changed.
// Affinity sets are swallowed and answered as if they had worked, with the
// full active mask as the previous mask, so the engine ranks, pins and
// releases exactly as it would, on paper only.
#include "engine/engine_os.h"

class CReadOnlyEngineOs final : public IEngineOs {
public:
    explicit CReadOnlyEngineOs(IEngineOs& os) : m_os(os), m_activeMask(os.GetSystemInfo().dwActiveProcessorMask) {}

    EngineSystemInfo GetSystemInfo() override { return m_os.GetSystemInfo(); }
    std::uint64_t GetSystemTimeAsFileTime() override { return m_os.GetSystemTimeAsFileTime(); }
    void RaiseOwnPriority() override {}

    OsHandle CreateEventObject(bool manualReset, bool initiallySignalled) override
    {
        return m_os.CreateEventObject(manualReset, initiallySignalled);
    }
    void SetEvent(OsHandle event) override { m_os.SetEvent(event); }
    void ResetEvent(OsHandle event) override { m_os.ResetEvent(event); }
    WaitResult WaitForSingleObject(OsHandle object, std::uint32_t milliseconds) override
    {
        return m_os.WaitForSingleObject(object, milliseconds);
    }
    void CloseHandle(OsHandle handle) override { m_os.CloseHandle(handle); }

    OsHandle CreateSnapshot(std::uint32_t flags) override { return m_os.CreateSnapshot(flags); }
    bool FirstProcess(OsHandle snapshot, ProcessEntry& entry) override { return m_os.FirstProcess(snapshot, entry); }
    bool NextProcess(OsHandle snapshot, ProcessEntry& entry) override { return m_os.NextProcess(snapshot, entry); }
    bool FirstThread(OsHandle snapshot, ThreadEntry& entry) override { return m_os.FirstThread(snapshot, entry); }
    bool NextThread(OsHandle snapshot, ThreadEntry& entry) override { return m_os.NextThread(snapshot, entry); }

    // Opened for reading only: a handle that could change nothing.
    OsHandle OpenProcess(std::uint32_t access, std::uint32_t processId) override
    {
        return m_os.OpenProcess(access & ~kProcessSetInformation, processId);
    }
    void GetProcessAffinityMask(OsHandle process, std::uint64_t& processMask, std::uint64_t& systemMask) override
    {
        m_os.GetProcessAffinityMask(process, processMask, systemMask);
    }
    bool SetProcessAffinityMask(OsHandle, std::uint64_t) override { return true; }

    OsHandle OpenThread(std::uint32_t access, std::uint32_t threadId) override
    {
        return m_os.OpenThread(access & ~kThreadSetInformation, threadId);
    }
    std::uint64_t SetThreadAffinityMask(OsHandle, std::uint64_t) override { return m_activeMask; }
    bool GetThreadTimes(OsHandle thread, ThreadTimes& times) override { return m_os.GetThreadTimes(thread, times); }

private:
    IEngineOs& m_os;
    std::uint64_t m_activeMask;
};
