#pragma once
// The engine's Win32 interface with thread snapshots that fail once a test
// says so: an engine run that breaks down after it has pinned threads.
#include <atomic>

#include "engine/forwarding_engine_os.h"
#include "engine/win32/win32_engine_os.h"

class CFailingSnapshotOs final : public CForwardingEngineOs {
public:
    CFailingSnapshotOs() : CForwardingEngineOs(GetWin32EngineOs()) {}

    std::atomic<bool> failThreadSnapshots{false};

    OsHandle CreateSnapshot(std::uint32_t flags) override
    {
        return (flags & kSnapThread) && failThreadSnapshots ? nullptr : CForwardingEngineOs::CreateSnapshot(flags);
    }
    // The one call fails with it, so that the run's fallback, the walk, is
    // where the failure shows.
    bool QuerySystemSnapshot(SystemSnapshot& snapshot) override
    {
        return !failThreadSnapshots && CForwardingEngineOs::QuerySystemSnapshot(snapshot);
    }
};
