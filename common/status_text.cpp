/*
 * Turns an EngineStatus into text for people and into JSON for programs. StatusReportText joins
 * the paragraphs that EngineParagraphs picks, for the console or a window; ExplainCycleText sets
 * two statuses side by side; StatusJson writes its own object from the same data. The paragraph
 * builders return an empty string when they have nothing to say, and the report leaves those out.
 * MachineGroups and PrioritizedSelection give machines of one and of several processor groups the
 * same form, so the rest need not tell them apart. The functions work from their arguments and
 * keep no state.
 */
#include "common/status_text.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "common/diag_text.h"
#include "common/product.h"
#include "common/wide_format.h"

namespace {

// Processors of a mask as "4 of 8".
std::uint32_t CountBits(std::uint64_t mask)
{
    std::uint32_t count = 0;
    // Each round clears the lowest set bit, so the loop runs once per processor: 1100 becomes
    // 1000, then 0, which counts 2.
    for (; mask; mask &= mask - 1)
        ++count;
    return count;
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day)
{
    // Moves day 0 to 1 March of year 0. Years that start in March have their leap day at the very
    // end, so it does not disturb the month sums below. Day 0 of the input, for example, becomes
    // 719468 and comes out as 1970-01-01.
    days += 719468;
    // An era is 400 years or 146097 days, after which the calendar repeats. Division cuts towards
    // zero, so negative days are shifted first to round down: -1 gives era -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365, which gives 0 to 399. For 1970-01-01 the day
    // of the era is 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Counts from 0 at 1 March; the example gives 135080 - 134774 = 306, which is 1 January.
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on take 153 days, which this line and the next use to find month and
    // day without a table. Day 306 gives month index 10, and then 306 - 306 + 1 = day 1.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // Month indexes 10 and 11 are January and February, which belong to the next calendar year:
    // 369 + 4 * 400 + 1 = 1970.
    year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

std::string JsonText(const std::wstring& text)
{
    std::string out = "\"";
    for (wchar_t c : text) {
        // Going through 16 bits first drops any sign extension of wchar_t and holds the escape to
        // four digits, so that its six characters and the terminator fit the array below.
        const auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(c));
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", unit);
            out += escape;
        }
    }
    return out + "\"";
}

// Masks go out as strings of 16 hex digits, because many JSON readers hold numbers as doubles and
// would lose bits above 2^53. Mask 255 gives "00000000000000FF".
std::string JsonMask(std::uint64_t mask)
{
    char text[24];
    std::snprintf(text, sizeof(text), "\"%016llX\"", static_cast<unsigned long long>(mask));
    return text;
}

std::string JsonProfiles(const std::vector<ProfileSettings>& profiles)
{
    std::string json = "[";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const ProfileSettings& p = profiles[i];
        // The first entry opens without a comma. The std::string in the middle is needed because
        // two literals cannot be joined with +.
        json += (i ? ",{" : "{") + std::string("\"name\":") + JsonText(p.name) +
                ",\"inclusions\":" + JsonText(p.inclusions) + ",\"exclusions\":" + JsonText(p.exclusions) +
                ",\"prioritizedAffinity\":" + JsonMask(p.prioritizedAffinity) +
                ",\"threadCount\":" + std::to_string(p.threadCount) +
                ",\"keepOthersOff\":" + (p.keepOthersOff ? "true" : "false") + "}";
    }
    return json + "]";
}

// "0:00000000000000FF;1:..." as stored.
std::string JsonGroups(const std::vector<GroupAffinity>& selection)
{
    return JsonText(GroupAffinitiesText(selection));
}

std::string JsonSettings(const EngineSettings& s)
{
    // The first seven fields are present in every settings object; the other four appear when they
    // are switched on or not empty, so a reader must take a missing one as off or empty.
    return "{\"enableDLM\":" + std::string(s.enableDLM ? "true" : "false") +
           ",\"applyNumaFix\":" + (s.applyNumaFix ? "true" : "false") +
           ",\"refreshRate\":" + std::to_string(s.refreshRate) + ",\"threadCount\":" + std::to_string(s.threadCount) +
           ",\"prioritizedAffinity\":" + JsonMask(s.prioritizedAffinity) + ",\"inclusions\":" + JsonText(s.inclusions) +
           ",\"exclusions\":" + JsonText(s.exclusions) + (s.overrideThreadMasks ? ",\"overrideThreadMasks\":true" : "") +
           (s.openEveryThread ? ",\"openEveryThread\":true" : "") +
           (s.profiles.empty() ? "" : ",\"profiles\":" + JsonProfiles(s.profiles)) +
           (s.prioritizedGroups.empty() ? "" : ",\"prioritizedGroups\":" + JsonGroups(s.prioritizedGroups)) + "}";
}

// What a pinned thread was given, as the tables show it on a machine of
// several groups (and nothing on one of a single group).
std::wstring GivenColumn(bool groups, const PinnedThreadStatus& t)
{
    // The leading blanks match the "  Given" heading, which both tables print under the same
    // condition.
    return groups ? L"  " + GroupMaskText(t.given) : L"";
}

// The profile a pinned thread was pinned for, as the tables show it.
std::wstring ProfileColumn(const PinnedThreadStatus& t) { return t.profile.empty() ? L"(main)" : t.profile; }

// A stored text as a line shows it: "(empty)" for none.
std::wstring StoredText(const std::wstring& text)
{
    // The quotes make blanks at the ends of a stored pattern visible and keep a text of mere
    // blanks apart from an empty one.
    return text.empty() ? std::wstring(L"(empty)") : L"\"" + EscapeControls(text) + L"\"";
}

} // namespace

// Usage is counted in hundredths of a percent: 1234 gives 12.34% and 5 gives 0.05%.
std::wstring UsageText(std::uint32_t usage) { return Format(L"%u.%02u%%", usage / 100, usage % 100); }

// Takes a Windows file time, which counts units of 100 ns since 1601, and drops the fraction of a
// second. A value of 0 gives 1601-01-01 00:00:00 UTC, so callers test for "not set" before they
// call.
std::wstring UtcTimeText(std::uint64_t fileTime)
{
    constexpr std::uint64_t kUnitsPerSecond = 10000000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    const std::int64_t seconds = static_cast<std::int64_t>(fileTime / kUnitsPerSecond) - kSecondsFrom1601To1970;
    // Rounds down for times before 1970 too, so that the second of the day stays within 0 to
    // 86399. One second before 1970 gives day -1 and second 86399, which is 23:59:59.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t secondOfDay = seconds - days * 86400;
    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    return Format(L"%04d-%02u-%02u %02u:%02u:%02u UTC", year, month, day, static_cast<unsigned>(secondOfDay / 3600),
                  static_cast<unsigned>(secondOfDay / 60 % 60), static_cast<unsigned>(secondOfDay % 60));
}

// Without group masks the machine counts as one group made of activeMask. The result therefore has
// at least one entry, and a size above 1 is the test for several groups throughout these texts.
std::vector<std::uint64_t> MachineGroups(const EngineStatus& s)
{
    return s.groupMasks.empty() ? std::vector<std::uint64_t>{s.activeMask} : s.groupMasks;
}

// The group list replaces the single mask outright when it is not empty; the two are not merged.
// The single mask stands for processors of group 0.
std::vector<GroupAffinity> PrioritizedSelection(const EngineSettings& settings)
{
    if (!settings.prioritizedGroups.empty())
        return settings.prioritizedGroups;
    return {{settings.prioritizedAffinity, 0}};
}

// Unlike PrioritizedSelection, which gives the setting as it was made, this fits it to the groups
// the machine has. StatusJson reports both on a machine of several groups.
std::vector<GroupAffinity> PrioritizedInEffect(const EngineStatus& s)
{
    return FittedToGroups(PrioritizedSelection(s.settings), MachineGroups(s));
}

// The masks are shown as selected, while the first number counts what remains of them after
// fitting to this machine, so the two may differ.
std::wstring PrioritizedByGroupText(const std::vector<GroupAffinity>& selection,
                                   const std::vector<std::uint64_t>& groupMasks)
{
    return L"Prioritized processors by group: " + GroupMasksText(selection) +
           Format(L" (%u of %u)", ProcessorCount(FittedToGroups(selection, groupMasks)),
                  ProcessorCount(WholeMachine(groupMasks)));
}

std::wstring MachineGroupsText(const std::vector<std::uint64_t>& groupMasks)
{
    return L"This machine's processor groups: " + GroupMasksText(WholeMachine(groupMasks));
}

// The text ends without a line end, so that EngineParagraphs can add lines to it or end the
// paragraph there.
std::wstring SettingsText(const EngineStatus& s)
{
    const std::vector<GroupAffinity> prioritized = PrioritizedSelection(s.settings);
    const std::uint64_t groupZero = MaskInGroup(prioritized, 0);
    const std::vector<std::uint64_t> groups = MachineGroups(s);
    std::wstring text;
    text += Format(L"Thread management: %ls\n", s.settings.enableDLM ? L"on" : L"off");
    // The mask is printed as set, but just its active processors are counted: FF with an active
    // mask of F shows all 16 digits ending in FF and counts 4. On a machine of several groups this
    // line covers group 0 alone, and the line by group follows.
    text += Format(L"Prioritized processors: %016llX (%u of %u)\n", static_cast<unsigned long long>(groupZero),
                   CountBits(groupZero & s.activeMask), s.processors);
    if (groups.size() > 1)
        text += PrioritizedByGroupText(prioritized, groups) + L"\n";
    text += Format(L"Threads pinned at most: %u\n", s.settings.threadCount);
    text += Format(L"Refresh rate: %u ms\n", s.settings.refreshRate);
    text += Format(L"NUMA fix: %ls\n", s.settings.applyNumaFix ? L"applied" : L"not applied");
    text += L"Inclusions: " + (s.settings.inclusions.empty() ? std::wstring(L"(none)") : s.settings.inclusions) + L"\n";
    text += L"Exclusions: " + (s.settings.exclusions.empty() ? std::wstring(L"(none)") : s.settings.exclusions);
    // Each profile starts its own line, which keeps the text free of a line end at its tail.
    for (const ProfileSettings& p : s.settings.profiles) {
        text += L"\nProfile " + p.name + L": " + EscapeControls(p.inclusions);
        if (!p.exclusions.empty())
            text += L" (excluding " + EscapeControls(p.exclusions) + L")";
        // A profile has a single mask, so it is counted against activeMask like the main mask,
        // without a line by group.
        text += Format(L", up to %u threads on %016llX (%u of %u)%ls", p.threadCount,
                       static_cast<unsigned long long>(p.prioritizedAffinity),
                       CountBits(p.prioritizedAffinity & s.activeMask), s.processors,
                       p.keepOthersOff ? L", keeping others off them while it runs" : L"");
    }
    return text;
}

std::wstring ProfilesCycleText(const EngineStatus& s)
{
    std::wstring text;
    for (const ProfileStatus& p : s.profiles) {
        // The line end goes in front of every profile but the first; with no profiles the result
        // is empty and the report drops the paragraph.
        text += (text.empty() ? L"" : L"\n") +
                Format(L"Profile %ls: %u threads pinned of %u sampled in %u processes, on %016llX%ls", p.name.c_str(),
                       p.pinned, p.sampled, p.processes, static_cast<unsigned long long>(p.mask),
                       p.keepingOthersOff ? L"; keeping others off them" : L"");
    }
    return text;
}

std::wstring SettingsReadText(const EngineStatus& s)
{
    // A read time of 0 means there is nothing to tell, and would otherwise print as a date in
    // 1601.
    if (s.settingsReadTime == 0)
        return {};
    return L"Settings in effect since: " + UtcTimeText(s.settingsReadTime) +
           (s.settingsReloaded ? L" (read at a reload)" : L" (read at the start)");
}

// Empty unless a reason is set. The changes run from s.stored to s.unused, so it is stored forms
// that are compared on both sides, not s.settings.
std::wstring UnusedChangeText(const EngineStatus& s)
{
    if (s.unusedReason.empty())
        return {};
    return L"The stored settings differ from those in effect: a change could not be used, so the settings in "
           L"effect stay.\n  In effect -> stored: " +
           EscapeControls(SettingsChanges(s.stored, s.unused)) + L"\n  Reason: " + s.unusedReason;
}

// Explains just the case of thread management being off; for every other case it returns an empty
// text.
std::wstring WhyNothingIsPinned(const EngineStatus& s)
{
    if (!s.settings.enableDLM)
        return L"Thread management is off, so no thread is pinned. Tick \"Enable Norwyn's Dynamic Local Mode\" in "
               L"the settings, save, and restart the service.";
    return {};
}

// Takes the place of the settings and progress paragraphs when the engine does not run, and is
// empty while it does. Any state other than Running and Refused is worded as a failure.
std::wstring EngineStoppedText(const EngineStatus& s)
{
    if (s.runState == EngineRunState::Running)
        return {};
    const bool refused = s.runState == EngineRunState::Refused;
    const EngineSettings& stored = s.stored;
    std::wstring text = refused ? L"Thread management: not running: the service refused its settings\n"
                                : L"Thread management: not running: the service stopped on a failure\n";
    text += L"Reason: " + s.reason + L"\n";
    // The lines below use the registry value names instead of the wording of SettingsText, so that
    // a reader can find each value where it is stored.
    text += Format(L"Stored settings (HKEY_LOCAL_MACHINE\\%ls; 0 or empty when absent):\n", kSettingsKeyPath);
    text += Format(L"  %ls: %u\n", kEnableDlmValueName, stored.enableDLM ? 1u : 0u);
    text += Format(L"  %ls: %016llX\n", kAffinityValueName, static_cast<unsigned long long>(stored.prioritizedAffinity));
    text += Format(L"  %ls: %u\n", kThreadCountValueName, stored.threadCount);
    text += Format(L"  %ls: %u\n", kRefreshRateValueName, stored.refreshRate);
    text += Format(L"  %ls: %u\n", kApplyNumaFixValueName, stored.applyNumaFix ? 1u : 0u);
    text += L"  " + std::wstring(kInclusionsValueName) + L": " + StoredText(stored.inclusions) + L"\n";
    text += L"  " + std::wstring(kExclusionsValueName) + L": " + StoredText(stored.exclusions) + L"\n";
    if (!stored.prioritizedGroups.empty())
        text += L"  " + std::wstring(kGroupAffinityValueName) + L": " + GroupMasksText(stored.prioritizedGroups) + L"\n";
    // These profiles come from the stored settings, since the engine has none in effect here.
    for (const ProfileSettings& p : stored.profiles)
        // Built, not formatted: a pattern list may be longer than any buffer.
        text += L"  " + std::wstring(kProfilesKeyName) + L"\\" + p.name + L": " + kInclusionsValueName + L" " +
                StoredText(p.inclusions) + L", " + kExclusionsValueName + L" " + StoredText(p.exclusions) +
                Format(L", %ls %016llX, %ls %u, %ls %u\n", kAffinityValueName,
                       static_cast<unsigned long long>(p.prioritizedAffinity), kThreadCountValueName, p.threadCount,
                       kKeepOthersOffValueName, p.keepOthersOff ? 1u : 0u);
    text += Format(L"This machine: %u logical processors, active mask %016llX\n", s.processors,
                   static_cast<unsigned long long>(s.activeMask));
    // The line above already gives the one mask of a machine with a single group, so the list
    // appears from two groups on.
    if (const std::vector<std::uint64_t> groups = MachineGroups(s); groups.size() > 1)
        text += MachineGroupsText(groups) + L"\n";
    text += refused ? L"Nothing is pinned. Correct the setting the reason names (in the tray's settings, or in the "
                      L"registry), save, and restart the service."
                    : L"Nothing is pinned. Restart the service; the log file holds what happened before.";
    return text;
}

// Each note ends with a line end, the last one too. EngineParagraphs takes that last one off, so a
// change here has to be matched there.
std::wstring NoticesText(const EngineStatus& s)
{
    std::wstring text;
    for (const std::wstring& notice : s.notices)
        text += L"Note: " + notice + L"\n";
    if (s.leftAloneOwnMask != 0)
        text += L"Note: " + OwnMaskText(s) + L"\n";
    return text;
}

// Has no prefix and no line end, because NoticesText and ExplainCycleText each put it into a line
// of their own.
std::wstring OwnMaskText(const EngineStatus& s)
{
    return Format(L"%u busy threads left alone: their programs gave them masks of their own (%ls 1 pins them "
                  L"anyway)",
                  s.leftAloneOwnMask, kOverrideThreadMasksValueName);
}

std::wstring PinnedTable(const EngineStatus& s)
{
    // The profile column only where there are profiles, the processors
    // given only on a machine of several groups.
    const bool profiles = !s.settings.profiles.empty();
    const bool groups = MachineGroups(s).size() > 1;
    // The widths here must match those of the rows below. They pad but do not cut: a process name
    // longer than 32 characters pushes the rest of its row to the right.
    std::wstring text = Format(L"%-32ls %8ls %8ls %9ls", L"Process", L"PID", L"TID", L"Usage");
    text += (profiles ? L"  Profile" : L"") + std::wstring(groups ? L"  Given" : L"") + L"\n";
    for (const PinnedThreadStatus& t : s.pinned) {
        text += Format(L"%-32ls %8u %8u %9ls", t.processName.c_str(), t.processId, t.threadId,
                       UsageText(t.usage).c_str());
        text += (profiles ? L"  " + ProfileColumn(t) : L"") + GivenColumn(groups, t) + L"\n";
    }
    // The status may list fewer threads than are pinned. With 120 pinned and 50 listed this adds
    // "... and 70 more"; the test also keeps the unsigned subtraction from wrapping.
    if (s.pinnedTotal > s.pinned.size())
        text += Format(L"... and %u more\n", s.pinnedTotal - static_cast<std::uint32_t>(s.pinned.size()));
    return text;
}

namespace {

// The console's cycle line, or the window's cycles and pinned count.
std::wstring ProgressText(StatusLayout layout, const EngineStatus& s)
{
    // The console line leaves out the pinned count, which StatusReportText prints above the table.
    // Before the first cycle has ended there is no time to show, so the line says that instead.
    if (layout == StatusLayout::Console)
        return s.cycles == 0 ? std::wstring(L"No cycle has ended yet.")
                             : Format(L"Cycles: %llu, the last ended %ls, %u threads sampled in %u processes",
                                      static_cast<unsigned long long>(s.cycles), UtcTimeText(s.lastCycleTime).c_str(),
                                      s.threadsSampled, s.processCount);
    std::wstring text = L"Cycles: " + std::to_wstring(s.cycles);
    text += s.cycles ? L", the last ended " + UtcTimeText(s.lastCycleTime) : L" (the first has not ended yet)";
    text += L"\nPinned threads: " + std::to_wstring(s.pinnedTotal);
    // The window gets no table from this text, so the line tells how many threads the separate
    // list covers when it does not cover them all.
    if (s.pinnedTotal > s.pinned.size())
        text += L" (the list shows the " + std::to_wstring(s.pinned.size()) + L" most used)";
    return text;
}

// The engine's part of a report, as paragraphs (each without a line end at
// its last line); the console's list of pinned threads is not one of them.
std::vector<std::wstring> EngineParagraphs(const StatusReportInput& input)
{
    // The status must not be null; StatusReportText returns before it gets here when there is
    // none.
    const EngineStatus& s = *input.status;
    std::wstring notices = NoticesText(s);
    // Removes the line end of the last note, so that the separators of the report are the only
    // ones between paragraphs. The test is needed because pop_back on an empty string is
    // undefined.
    if (!notices.empty())
        notices.pop_back();
    // For a stopped engine the reason and the notes are the whole report, as there are no settings
    // in effect and no cycle to describe.
    if (s.runState != EngineRunState::Running)
        return {EngineStoppedText(s), notices};
    // What the prioritized processors are belongs with the settings: no
    // blank line between them in the window.
    std::wstring settings = SettingsText(s);
    if (const std::wstring read = SettingsReadText(s); !read.empty())
        settings += L"\n" + read;
    // The caller passes this sentence without its full stop, which is added here.
    if (!input.processors.empty())
        settings += L"\n" + input.processors + L".";
    // This is the order in which they are shown. Entries may be empty, and StatusReportText skips
    // those.
    return {settings, UnusedChangeText(s), ProgressText(input.layout, s), ProfilesCycleText(s), notices,
            WhyNothingIsPinned(s)};
}

} // namespace

// Starts with the state of the service, which is known even when the engine gave no answer, and
// then adds what the engine reported. Console text ends with a line end, and window text does not.
std::wstring StatusReportText(const StatusReportInput& input)
{
    const bool console = input.layout == StatusLayout::Console;
    std::wstring text = L"Service: " + std::wstring(input.serviceState);
    if (input.processId)
        text += L" (process " + std::to_wstring(input.processId) + L")";
    const std::wstring lineEnd = console ? L"\n" : L"";
    // Everything below reads the status, so a missing one has to end the report here, with the
    // caller's explanation in its place.
    if (!input.status)
        return text + L"\n" + input.noAnswer + lineEnd;
    // The window leaves a blank line between paragraphs; the console prints
    // them as lines.
    const std::wstring between = console ? L"\n" : L"\n\n";
    // The separator goes in front of each paragraph, which also sets the first one off from the
    // service line and leaves none at the end.
    for (const std::wstring& paragraph : EngineParagraphs(input))
        if (!paragraph.empty())
            text += between + paragraph;
    text += lineEnd;
    // The line end above closed the last paragraph, so the one that starts this text leaves a
    // blank line before the table. A stopped engine gets no table.
    if (console && input.status->runState == EngineRunState::Running)
        text += Format(L"\nPinned threads: %u\n", input.status->pinnedTotal) + PinnedTable(*input.status);
    return text;
}

// Describes what one cycle would do by comparing its status with the one before. The early returns
// go from the broadest cause to the narrowest (management off, no matching process, nothing to
// rank), so the first that applies is the one given.
std::wstring ExplainCycleText(const EngineStatus& before, const EngineStatus& now)
{
    std::wstring text = Format(L"Cycle %llu, %ls: %u threads sampled in %u processes\n",
                               static_cast<unsigned long long>(now.cycles), UtcTimeText(now.lastCycleTime).c_str(),
                               now.threadsSampled, now.processCount);
    if (!now.settings.enableDLM)
        return text + L"  thread management is off: nothing would be pinned\n";
    // Added before the returns below, so that threads left alone are mentioned even when nothing
    // would be pinned.
    if (now.leftAloneOwnMask != 0)
        text += L"  " + OwnMaskText(now) + L"\n";
    // Only the threads of eligible processes are sampled.
    if (now.threadsSampled == 0 && now.released.empty())
        return text + L"  nothing would be pinned: no process matched the patterns\n";
    // Usage is a difference between two samplings, so the first cycle cannot rank threads yet.
    // Threads to release still need the table, even when none is pinned, so both lists must be
    // empty.
    if (now.pinned.empty() && now.released.empty())
        return text + (now.cycles == 1 ? L"  nothing to rank yet: usage needs two samplings\n"
                                       : L"  nothing would be pinned: no sampled thread used a processor\n");
    // Finds a thread by its ID in the list of the earlier status, or gives null. The pointer leads
    // into before.pinned, which stays unchanged during this call.
    const auto wasPinned = [&](std::uint32_t threadId) -> const PinnedThreadStatus* {
        for (const PinnedThreadStatus& t : before.pinned)
            if (t.threadId == threadId)
                return &t;
        return nullptr;
    };
    const bool profiles = !now.settings.profiles.empty();
    const bool groups = MachineGroups(now).size() > 1;
    text += Format(L"  %-8ls %-32ls %8ls %8ls %9ls", L"Would", L"Process", L"PID", L"TID", L"Usage");
    text += (profiles ? L"  Profile" : L"") + std::wstring(groups ? L"  Given" : L"") + L"\n";
    for (const PinnedThreadStatus& t : now.pinned) {
        // A thread that was already in the earlier list is shown as kept, and any other as newly
        // pinned.
        text += Format(L"  %-8ls %-32ls %8u %8u %9ls", wasPinned(t.threadId) ? L"keep" : L"pin",
                       t.processName.c_str(), t.processId, t.threadId, UsageText(t.usage).c_str());
        text += (profiles ? L"  " + ProfileColumn(t) : L"") + GivenColumn(groups, t) + L"\n";
    }
    for (std::uint32_t threadId : now.released) {
        // A released thread comes as a bare ID, so its process name and ID are taken from the
        // earlier list. Without an entry there the row shows a blank name and process ID 0. Usage
        // has no value for these rows and is left out.
        const PinnedThreadStatus* t = wasPinned(threadId);
        text += Format(L"  %-8ls %-32ls %8u %8u\n", L"release", t ? t->processName.c_str() : L"",
                       t ? t->processId : 0u, threadId);
    }
    return text;
}

// Builds one JSON object. The service state and the error code are present in every answer, a
// process ID of 0 and an empty message are left out, and a null status ends the object after these
// fields.
std::string StatusJson(const wchar_t* serviceState, std::uint32_t processId, const EngineStatus* status,
                       std::uint32_t error, const std::wstring& message)
{
    std::string json = "{\"service\":" + JsonText(serviceState);
    if (processId)
        json += ",\"processId\":" + std::to_string(processId);
    json += ",\"error\":" + std::to_string(error);
    if (!message.empty())
        json += ",\"message\":" + JsonText(message);
    if (status) {
        const EngineStatus& s = *status;
        json += ",\"settings\":" + JsonSettings(s.settings);
        json += ",\"processors\":" + std::to_string(s.processors) + ",\"activeMask\":" + JsonMask(s.activeMask);
        json += ",\"cycles\":" + std::to_string(s.cycles);
        // Before the first cycle has ended there is no time, and null keeps that apart from a real
        // date.
        json += ",\"lastCycle\":" + (s.cycles ? JsonText(UtcTimeText(s.lastCycleTime)) : std::string("null"));
        json += ",\"threadsSampled\":" + std::to_string(s.threadsSampled);
        json += ",\"processes\":" + std::to_string(s.processCount);
        if (s.leftAloneOwnMask != 0)
            json += ",\"leftAloneOwnMask\":" + std::to_string(s.leftAloneOwnMask);
        const std::vector<std::uint64_t> groups = MachineGroups(s);
        json += ",\"pinnedTotal\":" + std::to_string(s.pinnedTotal) + ",\"pinned\":[";
        for (std::size_t i = 0; i < s.pinned.size(); ++i) {
            const PinnedThreadStatus& t = s.pinned[i];
            // Usage goes out as the plain number in hundredths of a percent, 1234 for 12.34%, so
            // that a program need not take the text apart.
            json += (i ? ",{" : "{") + std::string("\"process\":") + JsonText(t.processName) +
                    ",\"processId\":" + std::to_string(t.processId) + ",\"threadId\":" + std::to_string(t.threadId) +
                    ",\"usage\":" + std::to_string(t.usage) +
                    (t.profile.empty() ? std::string() : ",\"profile\":" + JsonText(t.profile)) +
                    (groups.size() > 1 ? ",\"given\":" + JsonGroups({t.given}) : std::string()) + "}";
        }
        json += "]";
        // On a machine of several groups: each group's active processors.
        if (groups.size() > 1) {
            json += ",\"groupMasks\":[";
            // The position in the array is the group number, so a group must not be skipped, even
            // if its mask were 0.
            for (std::size_t g = 0; g < groups.size(); ++g)
                json += (g ? "," : "") + JsonMask(groups[g]);
            json += "],\"prioritizedInEffect\":" + JsonGroups(PrioritizedInEffect(s));
        }
        // Later fields, each only when it has something to say: the object
        // of an earlier release's engine stays as it always was.
        if (s.runState != EngineRunState::Running)
            json += std::string(",\"engine\":") + (s.runState == EngineRunState::Refused ? "\"refused\"" : "\"failed\"") +
                    ",\"reason\":" + JsonText(s.reason) +
                    ",\"stored\":" + JsonSettings(s.stored);
        if (!s.notices.empty()) {
            json += ",\"notices\":[";
            for (std::size_t i = 0; i < s.notices.size(); ++i)
                json += (i ? "," : "") + JsonText(s.notices[i]);
            json += "]";
        }
        // A time of 0 leaves the whole object out, by the same rule as SettingsReadText.
        if (s.settingsReadTime)
            json += std::string(",\"settingsRead\":{\"at\":") + (s.settingsReloaded ? "\"reload\"" : "\"start\"") +
                    ",\"time\":" + JsonText(UtcTimeText(s.settingsReadTime)) + "}";
        if (!s.profiles.empty()) {
            json += ",\"profiles\":[";
            for (std::size_t i = 0; i < s.profiles.size(); ++i) {
                const ProfileStatus& p = s.profiles[i];
                json += (i ? ",{" : "{") + std::string("\"name\":") + JsonText(p.name) +
                        ",\"processes\":" + std::to_string(p.processes) + ",\"sampled\":" + std::to_string(p.sampled) +
                        ",\"pinned\":" + std::to_string(p.pinned) + ",\"mask\":" + JsonMask(p.mask) +
                        ",\"keepingOthersOff\":" + (p.keepingOthersOff ? "true" : "false") + "}";
            }
            json += "]";
        }
        // Inside this object "stored" carries s.unused, the settings that could not be used,
        // whereas the "stored" beside "engine" carries s.stored. The changes are the same list
        // that UnusedChangeText shows.
        if (!s.unusedReason.empty())
            json += ",\"unusedChange\":{\"reason\":" + JsonText(s.unusedReason) +
                    ",\"changes\":" + JsonText(SettingsChanges(s.stored, s.unused)) +
                    ",\"stored\":" + JsonSettings(s.unused) + "}";
    }
    return json + "}";
}
