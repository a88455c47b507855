/*
 * Implements the engine's whole OS interface by passing arguments, results and out-parameters
 * straight through to a wrapped object. A derived view overrides the calls it wants to alter and
 * reaches the wrapped behaviour through this class's versions of them. Handles are handed on
 * unchanged, so one opened through the view is the wrapped object's own and closing it through the
 * view closes that one.
 */
#pragma once
// An OS interface that hands every call on to another one: the base of a
// view that changes a few calls and leaves the rest as they are.
#include "engine/engine_os.h"

// A forwarded call runs on the wrapped object, which does not know the view, so an override
// affects only calls made through the view itself.
class CForwardingEngineOs : public IEngineOs {
public:
    explicit CForwardingEngineOs(IEngineOs& os) : m_os(os) {}

    EngineSystemInfo GetSystemInfo() override { return m_os.GetSystemInfo(); }
    std::uint64_t GetSystemTimeAsFileTime() override { return m_os.GetSystemTimeAsFileTime(); }
    void RaiseOwnPriority() override { m_os.RaiseOwnPriority(); }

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
    // Nothing runs after the forwarded walk call, so the last error it sets on failure reaches the
    // caller intact; an override of a walk has to preserve it too.
    bool FirstProcess(OsHandle snapshot, ProcessEntry& entry) override { return m_os.FirstProcess(snapshot, entry); }
    bool NextProcess(OsHandle snapshot, ProcessEntry& entry) override { return m_os.NextProcess(snapshot, entry); }
    bool FirstThread(OsHandle snapshot, ThreadEntry& entry) override { return m_os.FirstThread(snapshot, entry); }
    bool NextThread(OsHandle snapshot, ThreadEntry& entry) override { return m_os.NextThread(snapshot, entry); }

    bool QuerySystemSnapshot(SystemSnapshot& snapshot) override { return m_os.QuerySystemSnapshot(snapshot); }

    OsHandle OpenProcess(std::uint32_t access, std::uint32_t processId) override
    {
        return m_os.OpenProcess(access, processId);
    }
    void GetProcessAffinityMask(OsHandle process, std::uint64_t& processMask, std::uint64_t& systemMask) override
    {
        m_os.GetProcessAffinityMask(process, processMask, systemMask);
    }
    bool SetProcessAffinityMask(OsHandle process, std::uint64_t mask) override
    {
        return m_os.SetProcessAffinityMask(process, mask);
    }

    OsHandle OpenThread(std::uint32_t access, std::uint32_t threadId) override
    {
        return m_os.OpenThread(access, threadId);
    }
    // ReadThreadAffinity and WriteThreadAffinity pick the mask calls or the group calls by
    // machine, so a view that alters thread affinity must override both kinds to act on every
    // machine.
    std::uint64_t SetThreadAffinityMask(OsHandle thread, std::uint64_t mask) override
    {
        return m_os.SetThreadAffinityMask(thread, mask);
    }
    std::uint64_t GetThreadAffinityMask(OsHandle thread) override { return m_os.GetThreadAffinityMask(thread); }
    GroupAffinity GetThreadGroupAffinity(OsHandle thread) override { return m_os.GetThreadGroupAffinity(thread); }
    GroupAffinity SetThreadGroupAffinity(OsHandle thread, const GroupAffinity& affinity) override
    {
        return m_os.SetThreadGroupAffinity(thread, affinity);
    }
    bool GetThreadTimes(OsHandle thread, ThreadTimes& times) override { return m_os.GetThreadTimes(thread, times); }
    std::uint32_t GetProcessIdOfThread(OsHandle thread) override { return m_os.GetProcessIdOfThread(thread); }

private:
    // Not owned: the wrapped object must outlive this one.
    IEngineOs& m_os;
};
