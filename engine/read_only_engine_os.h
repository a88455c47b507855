#pragma once
// The machine as a dry run sees it: everything is read, nothing is changed.
// Affinity sets are swallowed and answered as if they had worked, with the
// full active mask as the previous mask, so the engine ranks, pins and
// releases exactly as it would, on paper only.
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
        return CForwardingEngineOs::OpenThread(access & ~kThreadSetInformation, threadId);
    }
    std::uint64_t SetThreadAffinityMask(OsHandle, std::uint64_t) override { return m_activeMask; }

private:
    std::uint64_t m_activeMask;
};
