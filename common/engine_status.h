#pragma once
// What a running engine did in its last cycle, as the service publishes it
// and its readers (velmosvc -status, -explain, the tray's status window)
// show it.
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_settings.h"

struct PinnedThreadStatus {
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    // Hundredths of a percent of one logical processor (10000 = one whole).
    std::uint32_t usage = 0;
    std::wstring processName;
    bool operator==(const PinnedThreadStatus&) const = default;
};

struct EngineStatus {
    // The settings in effect: the stored ones after defaults and after
    // fitting them to this machine.
    EngineSettings settings;
    std::uint32_t processors = 0;
    std::uint64_t activeMask = 0;

    std::uint64_t cycles = 0;        // completed since the run began
    std::uint64_t lastCycleTime = 0; // end of the last cycle, UTC in 100 ns units since 1601
    std::uint32_t threadsSampled = 0;
    std::uint32_t processCount = 0;

    std::vector<PinnedThreadStatus> pinned; // most used first
    std::uint32_t pinnedTotal = 0;          // pinned may hold fewer when a reply had to be cut
    std::vector<std::uint32_t> released;    // in the last cycle, ascending thread ids

    bool operator==(const EngineStatus&) const = default;
};
