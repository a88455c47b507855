#pragma once
// The status as people and scripts read it: the same for velmosvc -status,
// -explain and the tray's status window.
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_status.h"

// "99.50%" of one logical processor.
std::wstring UsageText(std::uint32_t usage);

// "2026-12-15 13:40:01 UTC" for a time in 100 ns units since 1601 (UTC).
std::wstring UtcTimeText(std::uint64_t fileTime);

// The machine's active processors per group: as the status tells them, or
// for a reply without them (an earlier release's) one group of activeMask.
std::vector<std::uint64_t> MachineGroups(const EngineStatus& status);

// The prioritized processors of the settings over every group: the group
// pairs when there are any, otherwise the mask as group 0's.
std::vector<GroupAffinity> PrioritizedSelection(const EngineSettings& settings);

// The prioritized processors in effect, without those the machine lacks.
std::vector<GroupAffinity> PrioritizedInEffect(const EngineStatus& status);

// "Prioritized processors by group: 0:00000000000000FF, 1:000000000000FF00
// (16 of 128)": the selection and how many of the machine's processors it
// names. No line end.
std::wstring PrioritizedByGroupText(const std::vector<GroupAffinity>& selection,
                                   const std::vector<std::uint64_t>& groupMasks);

// "This machine's processor groups: 0:000000FFFFFFFFFF, 1:...". No line end.
std::wstring MachineGroupsText(const std::vector<std::uint64_t>& groupMasks);

// The settings in effect, a few lines of "name: value" without line ends.
// On a machine of several groups the prioritized processors of each group
// follow those of group 0.
std::wstring SettingsText(const EngineStatus& status);

// "Settings in effect since: <time> (read at the start)", or "at a reload";
// empty when the status does not tell.
std::wstring SettingsReadText(const EngineStatus& status);

// While a change of the stored settings could not be used: that the stored
// settings differ from those in effect, which values, why, and that those in
// effect stay; lines without a line end at the last. Empty otherwise.
std::wstring UnusedChangeText(const EngineStatus& status);

// What a user can do when the service pins nothing because of a setting;
// empty when nothing stands in the way.
std::wstring WhyNothingIsPinned(const EngineStatus& status);

// While the engine does not run (its settings refused, or a cycle that
// failed): that it does not, its reason, the settings as stored, this
// machine's processors and what to do, lines without a line end at the
// last. Empty while it runs.
std::wstring EngineStoppedText(const EngineStatus& status);

// Each profile's part of the last cycle, a line each without a line end at
// the last; empty without profiles.
std::wstring ProfilesCycleText(const EngineStatus& status);

// "Note: " and each notice, one line each, every line ended; empty without
// any. The threads left alone for their own masks are one of them.
std::wstring NoticesText(const EngineStatus& status);

// How many busy threads were left alone for their own masks, and the
// setting that pins them anyway; no line end.
std::wstring OwnMaskText(const EngineStatus& status);

// The pinned threads as an aligned table with a heading, one line each.
std::wstring PinnedTable(const EngineStatus& status);

// Where a report for people is shown: velmosvc -status prints lines; the
// status window shows paragraphs above its own list of the pinned threads.
enum class StatusLayout { Console, Window };

// What a report for people is drawn from.
struct StatusReportInput {
    StatusLayout layout = StatusLayout::Console;
    const wchar_t* serviceState = L"";
    std::uint32_t processId = 0;   // of the service, when it runs
    const EngineStatus* status = nullptr; // the service's answer; null without one
    std::wstring noAnswer;         // without an answer: the line that says why
    // The prioritized processors described, a sentence without its full stop
    // (the console reads this machine's topology); none when empty.
    std::wstring processors;
};

// The whole report for people: the service's state, then without an answer
// why, with one the settings in effect, the engine's progress, its notices
// and what stands in the way of pinning, and on the console the pinned
// threads. The console's text ends with a line end, the window's does not.
std::wstring StatusReportText(const StatusReportInput& input);

// One cycle of a dry run: each thread it would pin or keep pinned, most
// used first, then each it would give the full mask back. `before` is the
// cycle before, for what was pinned then.
std::wstring ExplainCycleText(const EngineStatus& before, const EngineStatus& now);

// One JSON object of ASCII text. `status` is null when there is no answer;
// then `message` says why.
std::string StatusJson(const wchar_t* serviceState, std::uint32_t processId, const EngineStatus* status,
                       std::uint32_t error, const std::wstring& message);
