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
    std::wstring profile = {}; // the profile it was pinned for; empty: the main settings
    // The processor group and mask its pin gave it (group 0 on a machine of
    // one group).
    GroupAffinity given = {};
    bool operator==(const PinnedThreadStatus&) const = default;
};

// One profile's part of the last cycle.
struct ProfileStatus {
    std::wstring name;
    std::uint32_t processes = 0; // that it governs
    std::uint32_t sampled = 0;   // threads of those
    std::uint32_t pinned = 0;
    // The mask its threads were given: its own, without the processors of
    // running profiles that keep others off.
    std::uint64_t mask = 0;
    bool keepingOthersOff = false; // it keeps others off its processors now
    bool operator==(const ProfileStatus&) const = default;
};

// Whether the engine runs cycles. A run that ended other than by a stop
// stays published with its reason until the service stops: a reader must
// not take it for a run with thread management off.
enum class EngineRunState : std::uint32_t {
    Running = 0,
    Refused = 1, // its settings failed the checks: no cycle ran
    Failed = 2,  // a cycle could not be done (the snapshot or its thread walk)
};
inline constexpr std::uint32_t kLastEngineRunState = 2;

struct EngineStatus {
    EngineRunState runState = EngineRunState::Running;
    // Why the engine is not running, in the words of its trace line; empty
    // while it runs.
    std::wstring reason;
    // The settings as stored (0 and empty for absent ones), before defaults.
    EngineSettings stored;
    // The settings in effect: the stored ones after defaults and after
    // fitting them to this machine.
    EngineSettings settings;
    // When the settings in effect were read, UTC in 100 ns units since 1601
    // (0 when not told), and whether at the start of the run or at a reload
    // while it ran.
    std::uint64_t settingsReadTime = 0;
    bool settingsReloaded = false;
    // A change of the stored settings that could not be used: why, in the
    // words of its trace line, and the settings as then stored. Empty while
    // the stored settings are those in effect.
    std::wstring unusedReason;
    EngineSettings unused;
    std::uint32_t processors = 0;
    std::uint64_t activeMask = 0;
    // The active processors of each processor group, by group number; one
    // entry (activeMask) on a machine of one group.
    std::vector<std::uint64_t> groupMasks = {};

    std::uint64_t cycles = 0;        // completed since the run began
    std::uint64_t lastCycleTime = 0; // end of the last cycle, UTC in 100 ns units since 1601
    std::uint32_t threadsSampled = 0;
    std::uint32_t processCount = 0;
    // Threads busy enough to be pinned but left as they are because their
    // program gave them a mask of their own (none while OverrideThreadMasks
    // is on).
    std::uint32_t leftAloneOwnMask = 0;

    std::vector<PinnedThreadStatus> pinned; // most used first
    std::uint32_t pinnedTotal = 0;          // pinned may hold fewer when a reply had to be cut
    std::vector<std::uint32_t> released;    // in the last cycle, ascending thread ids
    std::vector<ProfileStatus> profiles;    // those in effect, in their order; none without profiles

    // What makes the run pin nothing or change nothing while its settings
    // are accepted, each in the words of its trace line, while it holds.
    std::vector<std::wstring> notices;

    bool operator==(const EngineStatus&) const = default;
};
