#pragma once
// The profiles dialog's texts: a profile's fields in the edit dialog and back,
// with the reason a profile is refused, and its row in the list. No OS calls:
// the tray program and the native tests share it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu_topology.h"
#include "common/engine_settings.h"

// The edit dialog's fields as typed.
struct ProfileFields {
    std::wstring name;
    std::wstring inclusions;
    std::wstring exclusions;
    std::wstring affinity;    // blank: the main settings' processors
    std::wstring threadCount; // blank: the main settings' count
    bool keepOthersOff = false;
    bool operator==(const ProfileFields&) const = default;
};

// The field a refusal is about, so the dialog can put the cursor there.
enum class ProfileField { None, Name, Inclusions, Exclusions, Affinity, ThreadCount };

struct ProfileFromFieldsResult {
    ProfileSettings profile; // meaningful when reason is empty
    std::wstring reason;     // why the fields cannot be stored, empty when they can
    ProfileField field = ProfileField::None;
};

inline constexpr std::uint32_t kMaxProfileThreadCount = 65535;

// A stored profile as the edit dialog shows it: an absent mask or thread
// count as a blank field.
ProfileFields FieldsOfProfile(const ProfileSettings& profile);

// The profile the fields stand for, or why it cannot be stored: the name and
// pattern rules of CheckProfile, a name that is already one of `others`' (a
// new profile; pass none when editing), a mask that is not hexadecimal or
// names none of the processors in `activeMask`, a thread count that is not
// a number from 1 to kMaxProfileThreadCount. Texts are stored as typed.
ProfileFromFieldsResult ProfileFromFields(const ProfileFields& fields, std::uint64_t activeMask,
                                          const std::vector<ProfileSettings>& others);

// The list's columns, in order: name, programs, processors, threads, keep
// others off.
inline constexpr std::size_t kProfileColumns = 5;
using ProfileRow = std::array<std::wstring, kProfileColumns>;

// One row of the list. The processors are said in the words of the affinity
// picker's line (the mask's digits when the machine cannot be described).
ProfileRow ProfileRowTexts(const ProfileSettings& profile, const TopologyResult& machine);

// What a mask field's processors are, under the edit dialog's mask field.
std::wstring ProfileMaskWords(std::wstring_view affinityField, const TopologyResult& machine);
