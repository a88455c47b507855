#pragma once
// The engine's seven machine settings as one value, and what stands in for
// one that is absent or 0. No OS header: the engine, the service, the tray
// program and the native tests share it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/group_affinity.h"

// A per-program rule: the processes its patterns match (the first profile
// that matches a process wins) have their busiest threads ranked on their
// own, up to its thread count, and pinned to its mask.
struct ProfileSettings {
    std::wstring name = {}; // its key under Profiles
    std::wstring inclusions = {};
    std::wstring exclusions = {};
    std::uint64_t prioritizedAffinity = 0; // 0: the main settings' mask
    std::uint32_t threadCount = 0;         // 0: the main settings' count
    // While a process of this profile runs, threads pinned for others are
    // kept off its processors.
    bool keepOthersOff = false;
    bool operator==(const ProfileSettings&) const = default;
};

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
    // In the order their names sort, letter case aside (see
    // SortProfilesByName); none: every eligible process is governed by the
    // settings above.
    std::vector<ProfileSettings> profiles = {};
    // The prioritized processors of every processor group, by ascending
    // group; when not empty they stand in place of prioritizedAffinity (the
    // mask of group 0).
    std::vector<GroupAffinity> prioritizedGroups = {};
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
// only when both lists are empty). A profile's absent mask and thread count
// become the main settings' after theirs.
EngineSettings WithDefaults(EngineSettings settings, std::uint32_t processors);

// What a machine with these active processors can honour: a refresh rate of
// at most kMaxRefreshRate, and masks without the processors it lacks. A
// mask that names none of them stays as it is: it cannot be used at all.
EngineSettings FittedToMachine(EngineSettings settings, std::uint64_t activeMask);

// What differs between two settings, by their stored names, old -> new:
// "ThreadCount 2 -> 1, PriotizedAffinity 0000000000000001 -> 0000000000000002";
// a profile's values as "Profiles\Game\ThreadCount 2 -> 4", a profile added
// or removed as "profile Game added". Empty when they are the same.
std::wstring SettingsChanges(const EngineSettings& before, const EngineSettings& after);

// Registry names are compared so: "game" and "Game" are one profile.
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);

// Profiles in their stable order: by name, ASCII letter case aside.
void SortProfilesByName(std::vector<ProfileSettings>& profiles);

inline constexpr std::size_t kMaxProfileNameLength = 64;

// Why a profile cannot have this name (empty when it can): a registry key's
// name of 1 to 64 characters, without backslashes or control characters.
std::wstring CheckProfileName(std::wstring_view name);

// Why a profile as given cannot be stored (empty when it can): its name, and
// an inclusion list that holds a pattern, without control characters in
// either list. Its mask is checked against the machine by its caller.
std::wstring CheckProfile(const ProfileSettings& profile);
