#pragma once
// The engine's Win32 interface with thread snapshots that fail once a test
// says so: an engine run that breaks down after it has pinned threads.
#include <atomic>

#include "engine/engine_os.h"
#include "engine/win32/win32_engine_os.h"

class CFailingSnapshotOs final : public IEngineOs {
public:
    std::atomic<bool> failThreadSnapshots{false};

    EngineSystemInfo GetSystemInfo() override { return m_os.GetSystemInfo(); }
    std::uint64_t GetSystemTimeAsFileTime() override { return m_os.GetSystemTimeAsFileTime(); }
    void RaiseOwnPriority() override { m_os.RaiseOwnPriority(); }
    OsHandle CreateEventObject(bool manualReset, bool signalled) override
    {
        return m_os.CreateEventObject(manualReset, signalled);
    }
    void SetEvent(OsHandle event) override { m_os.SetEvent(event); }
    void ResetEvent(OsHandle event) override { m_os.ResetEvent(event); }
    WaitResult WaitForSingleObject(OsHandle object, std::uint32_t ms) override
    {
        return m_os.WaitForSingleObject(object, ms);
    }
    void CloseHandle(OsHandle handle) override { m_os.CloseHandle(handle); }
    OsHandle CreateSnapshot(std::uint32_t flags) override
    {
        return (flags & kSnapThread) && failThreadSnapshots ? nullptr : m_os.CreateSnapshot(flags);
    }
    bool FirstProcess(OsHandle s, ProcessEntry& e) override { return m_os.FirstProcess(s, e); }
    bool NextProcess(OsHandle s, ProcessEntry& e) override { return m_os.NextProcess(s, e); }
    bool FirstThread(OsHandle s, ThreadEntry& e) override { return m_os.FirstThread(s, e); }
    bool NextThread(OsHandle s, ThreadEntry& e) override { return m_os.NextThread(s, e); }
    OsHandle OpenProcess(std::uint32_t access, std::uint32_t id) override { return m_os.OpenProcess(access, id); }
    void GetProcessAffinityMask(OsHandle p, std::uint64_t& processMask, std::uint64_t& systemMask) override
    {
        m_os.GetProcessAffinityMask(p, processMask, systemMask);
    }
    bool SetProcessAffinityMask(OsHandle p, std::uint64_t mask) override { return m_os.SetProcessAffinityMask(p, mask); }
    OsHandle OpenThread(std::uint32_t access, std::uint32_t id) override { return m_os.OpenThread(access, id); }
    std::uint64_t SetThreadAffinityMask(OsHandle t, std::uint64_t mask) override
    {
        return m_os.SetThreadAffinityMask(t, mask);
    }
    bool GetThreadTimes(OsHandle t, ThreadTimes& times) override { return m_os.GetThreadTimes(t, times); }

private:
    IEngineOs& m_os = GetWin32EngineOs();
};
