#pragma once
// The engine's seven machine settings as one value, and what stands in for
// one that is absent or 0. No OS header: the engine, the service, the tray
// program and the native tests share it.
#include <cstdint>
#include <string>

// In the order the engine has always been configured in; later additions
// after them.
struct EngineSettings {
    bool applyNumaFix = false;
    bool enableDLM = false;
    std::uint32_t refreshRate = 0; // milliseconds
    std::uint32_t threadCount = 0;
    std::uint64_t prioritizedAffinity = 0;
    std::wstring inclusions;
    std::wstring exclusions;
    // Pin a busy thread also when its program gave it a mask of its own
    // (off: such a thread is left as it is).
    bool overrideThreadMasks = false;
    // Sample each thread by opening it, walking the tool-help snapshot, in
    // place of one call for the whole system (off).
    bool openEveryThread = false;
    bool operator==(const EngineSettings&) const = default;
};

// A refresh rate below this is taken as absent.
inline constexpr std::uint32_t kMinRefreshRate = 100;
// The longest refresh period a run uses. A longer one (0xFFFFFFFF is also
// the infinite wait) would leave a run that never wakes up again.
inline constexpr std::uint32_t kMaxRefreshRate = 60000;

// What a machine with this many logical processors uses for a setting that
// is absent: 500 ms, half the processors (rounded down) as the thread count,
// the lower half of them as the mask, every process ("*") and no exclusion.
// The two flags are off.
EngineSettings DefaultEngineSettings(std::uint32_t processors);

// The stored settings with the defaults in place of what is absent or 0 (a
// refresh rate below kMinRefreshRate counts as absent; the default patterns
// only when both lists are empty).
EngineSettings WithDefaults(EngineSettings settings, std::uint32_t processors);

// What a machine with these active processors can honour: a refresh rate of
// at most kMaxRefreshRate, and a mask without the processors it lacks. A
// mask that names none of them stays as it is: it cannot be used at all.
EngineSettings FittedToMachine(EngineSettings settings, std::uint64_t activeMask);

// What differs between two settings, by their stored names, old -> new:
// "ThreadCount 2 -> 1, PriotizedAffinity 0000000000000001 -> 0000000000000002".
// Empty when they are the same.
std::wstring SettingsChanges(const EngineSettings& before, const EngineSettings& after);
