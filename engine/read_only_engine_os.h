#pragma once
// The machine as a dry run sees it: everything is read, nothing is changed.
// Affinity sets are swallowed and answered as if they had worked; the mask
// set is what later reads of that thread give, so the engine ranks, pins and
// releases exactly as it would, on paper only.
#include <unordered_map>

#include "engine/forwarding_engine_os.h"

class CReadOnlyEngineOs final : public CForwardingEngineOs {
public:
    explicit CReadOnlyEngineOs(IEngineOs& os)
        : CForwardingEngineOs(os), m_activeMask(os.GetSystemInfo().activeProcessorMask)
    {
    }

    void RaiseOwnPriority() override {}

    // Opened for reading only: a handle that could change nothing.
    OsHandle OpenProcess(std::uint32_t access, std::uint32_t processId) override
    {
        return CForwardingEngineOs::OpenProcess(access & ~kProcessSetInformation, processId);
    }
    bool SetProcessAffinityMask(OsHandle, std::uint64_t) override { return true; }

    OsHandle OpenThread(std::uint32_t access, std::uint32_t threadId) override
    {
        OsHandle thread = CForwardingEngineOs::OpenThread(access & ~kThreadSetInformation, threadId);
        if (thread)
            m_threadOf[thread] = threadId;
        return thread;
    }
    void CloseHandle(OsHandle handle) override
    {
        m_threadOf.erase(handle);
        CForwardingEngineOs::CloseHandle(handle);
    }
    std::uint64_t SetThreadAffinityMask(OsHandle thread, std::uint64_t mask) override
    {
        const std::uint64_t previous = GetThreadAffinityMask(thread);
        if (const auto it = m_threadOf.find(thread); it != m_threadOf.end())
            m_onPaper[it->second] = mask;
        return previous ? previous : m_activeMask;
    }
    std::uint64_t GetThreadAffinityMask(OsHandle thread) override
    {
        if (const auto it = m_threadOf.find(thread); it != m_threadOf.end())
            if (const auto set = m_onPaper.find(it->second); set != m_onPaper.end())
                return set->second;
        return CForwardingEngineOs::GetThreadAffinityMask(thread);
    }
    GroupAffinity SetThreadGroupAffinity(OsHandle thread, const GroupAffinity& affinity) override
    {
        const GroupAffinity previous = GetThreadGroupAffinity(thread);
        if (const auto it = m_threadOf.find(thread); it != m_threadOf.end())
            m_groupOnPaper[it->second] = affinity;
        return previous.mask ? previous : GroupAffinity{m_activeMask, 0};
    }
    GroupAffinity GetThreadGroupAffinity(OsHandle thread) override
    {
        if (const auto it = m_threadOf.find(thread); it != m_threadOf.end())
            if (const auto set = m_groupOnPaper.find(it->second); set != m_groupOnPaper.end())
                return set->second;
        return CForwardingEngineOs::GetThreadGroupAffinity(thread);
    }

private:
    std::uint64_t m_activeMask;
    std::unordered_map<OsHandle, std::uint32_t> m_threadOf; // open thread handles
    std::unordered_map<std::uint32_t, std::uint64_t> m_onPaper; // by thread id
    std::unordered_map<std::uint32_t, GroupAffinity> m_groupOnPaper; // by thread id, on machines of several groups
};
