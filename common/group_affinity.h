#pragma once
// Processors of one processor group, as a thread's group affinity names them,
// and a selection over several groups in the text form the settings store:
// "0:00000000000000ff;1:000000000000ff00". No OS header.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GroupAffinity {
    std::uint64_t mask = 0; // bit n = processor n of the group
    std::uint16_t group = 0;
    bool operator==(const GroupAffinity&) const = default;
};

// Groups a selection may name: Windows has at most this many.
inline constexpr std::uint32_t kMaxProcessorGroups = 64;

// Parses "G:MASK;G:MASK..." (group in decimal, mask in 1 to 16 hexadecimal
// digits with or without 0x, spaces around either allowed). Empty when good,
// with `selection` by ascending group and without empty masks; otherwise the
// reason, and `selection` is untouched. An empty text is an empty selection.
std::wstring ParseGroupAffinities(std::wstring_view text, std::vector<GroupAffinity>& selection);

// The text form of a selection, by ascending group: "0:00000000000000ff;1:...".
std::wstring GroupAffinitiesText(const std::vector<GroupAffinity>& selection);

// "1:000000000000FF00", as the trace and the status show one group's part.
std::wstring GroupMaskText(const GroupAffinity& affinity);

// Each group's part so, by ascending group, separated by ", "; "(none)" for
// an empty selection.
std::wstring GroupMasksText(const std::vector<GroupAffinity>& selection);

// Every active processor of a machine with these active masks per group.
std::vector<GroupAffinity> WholeMachine(const std::vector<std::uint64_t>& groupMasks);

// How many processors the selection names.
std::uint32_t ProcessorCount(const std::vector<GroupAffinity>& selection);

// The selection's mask in `group`, 0 when it names none there.
std::uint64_t MaskInGroup(const std::vector<GroupAffinity>& selection, std::uint16_t group);

// What a machine with these active processors per group can honour: each
// mask without the processors it lacks, groups it lacks dropped, empty masks
// dropped. Empty when the selection names no processor of the machine.
std::vector<GroupAffinity> FittedToGroups(const std::vector<GroupAffinity>& selection,
                                          const std::vector<std::uint64_t>& groupMasks);
