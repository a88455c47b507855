// The status as people and scripts read it.
#include <gtest/gtest.h>
#include <cwchar>

#include "common/status_text.h"

namespace {

// Usage is an integer in hundredths of a percent: 9950 gives 99.50%. The value is not capped at
// 100, so 10005 must read 100.05%, and the fraction keeps two digits, as 5 does when it prints as
// 05.
TEST(StatusTextTest, UsageAndTimes)
{
    EXPECT_EQ(UsageText(0), L"0.00%");
    EXPECT_EQ(UsageText(9950), L"99.50%");
    EXPECT_EQ(UsageText(10005), L"100.05%");
    // Times count 100-nanosecond ticks from 1601-01-01 UTC, so 0 is that date itself and not "no
    // time". The leap-day pair lies 10000000 ticks apart, which is one second, so an error in the
    // leap year or in the day's rollover shows up in one of the two.
    const std::pair<std::uint64_t, const wchar_t*> times[] = {
        {0, L"1601-01-01 00:00:00 UTC"},
        {116444736000000000ull, L"1970-01-01 00:00:00 UTC"},
        // 2024-02-29 23:59:59, a leap day, and the day after
        {133537247990000000ull, L"2024-02-29 23:59:59 UTC"},
        {133537248000000000ull, L"2024-03-01 00:00:00 UTC"},
    };
    for (auto [time, text] : times)
        EXPECT_EQ(UtcTimeText(time), text);
}

TEST(StatusTextTest, SettingsAndTheReasonNothingIsPinned)
{
    EngineStatus s;
    s.settings.enableDLM = false;
    // Bits 4 to 8 are set, but the active mask 0xFF ends at bit 7. The text prints the mask as it
    // is set, 1F0, and counts only bits 4 to 7, hence "4 of 8".
    s.settings.prioritizedAffinity = 0x1F0;
    s.activeMask = 0xFF;
    s.processors = 8;
    s.settings.threadCount = 4;
    s.settings.refreshRate = 500;
    s.settings.inclusions = L"*";
    // The whole text is compared, so the order of the lines and the absence of a final newline are
    // fixed too. The exclusions were left empty, and an empty list reads "(none)" here.
    EXPECT_EQ(SettingsText(s), L"Thread management: off\n"
                               L"Prioritized processors: 00000000000001F0 (4 of 8)\n"
                               L"Threads pinned at most: 4\n"
                               L"Refresh rate: 500 ms\n"
                               L"NUMA fix: not applied\n"
                               L"Inclusions: *\n"
                               L"Exclusions: (none)");
    EXPECT_NE(WhyNothingIsPinned(s).find(L"\"Enable Norwyn's Dynamic Local Mode\""), std::wstring::npos);
    s.settings.enableDLM = true;
    // An empty result means there is nothing to explain. Only enableDLM changed since the check
    // above, so that switch alone decides between the sentence and the empty text.
    EXPECT_EQ(WhyNothingIsPinned(s), L"");
}

TEST(StatusTextTest, TableListsEveryThreadAndWhatWasCut)
{
    EngineStatus s;
    // The fields are process id, thread id, usage and process name. The rows come out in the order
    // of this list; the table adds no sorting that would move process 30 above 1200.
    s.pinned = {{1200, 1204, 9950, L"game.exe"}, {30, 31, 5, L"a.exe"}};
    // pinnedTotal counts the threads pinned, while the list may hold fewer. The closing line is
    // their difference: 5 - 2 = 3 more.
    s.pinnedTotal = 5;
    EXPECT_EQ(PinnedTable(s), L"Process                               PID      TID     Usage\n"
                              L"game.exe                             1200     1204    99.50%\n"
                              L"a.exe                                  30       31     0.05%\n"
                              L"... and 3 more\n");
}

TEST(StatusTextTest, JsonEscapesEveryNameIntoAscii)
{
    EngineStatus s;
    s.settings.enableDLM = true;
    s.settings.prioritizedAffinity = 0xF0;
    s.activeMask = 0xFF;
    // One backslash in the value, which JSON must double. In the C++ literal of the expected reply
    // that becomes four.
    s.settings.inclusions = L"a\\b";
    s.cycles = 1;
    s.lastCycleTime = 116444736000000000ull;
    s.pinned = {{7, 8, 100, L"\"q\"\u00e9\x01.exe"}};
    s.pinnedTotal = 1;
    // Compared in full, so this also fixes what a plain running status leaves out: no engine
    // state, reason, stored settings, notices, profiles or groups. Usage stays the raw number, 100
    // for 1.00%, and masks are strings of 16 hex digits, because many JSON readers hold numbers as
    // doubles and would lose bits of a 64-bit mask.
    EXPECT_EQ(StatusJson(L"running", 99, &s, 0, L""),
              "{\"service\":\"running\",\"processId\":99,\"error\":0,\"settings\":{\"enableDLM\":true,"
              "\"applyNumaFix\":false,\"refreshRate\":0,\"threadCount\":0,\"prioritizedAffinity\":"
              "\"00000000000000F0\",\"inclusions\":\"a\\\\b\",\"exclusions\":\"\"},\"processors\":0,"
              "\"activeMask\":\"00000000000000FF\",\"cycles\":1,\"lastCycle\":\"1970-01-01 00:00:00 UTC\","
              "\"threadsSampled\":0,\"processes\":0,\"pinnedTotal\":1,\"pinned\":[{\"process\":"
              "\"\\\"q\\\"\\u00e9\\u0001.exe\",\"processId\":7,\"threadId\":8,\"usage\":100}]}");
    // Without a status the reply shrinks to the service's state, the error and its message. The
    // process id of 0 is left out, whereas the error is written even when it is 0, as the reply
    // above shows; an empty message is not.
    EXPECT_EQ(StatusJson(L"stopped", 0, nullptr, 1062, L"The service is stopped"),
              "{\"service\":\"stopped\",\"error\":1062,\"message\":\"The service is stopped\"}");
}

} // namespace

namespace {

// A row's verb comes from comparing two statuses. Thread 13 is pinned only in the later one, so
// "pin"; thread 11 is in both, so "keep"; thread 21 is in the released list, so "release".
TEST(StatusTextTest, ExplainedCycleSaysWhatWouldHappenToEachThread)
{
    EngineStatus before;
    before.settings.enableDLM = true;
    before.cycles = 2;
    before.pinned = {{10, 11, 9000, L"game.exe"}, {20, 21, 8000, L"tool.exe"}};
    EngineStatus now = before;
    now.cycles = 3;
    now.lastCycleTime = 116444736000000000ull;
    now.threadsSampled = 4;
    now.processCount = 2;
    now.pinned = {{10, 13, 9500, L"game.exe"}, {10, 11, 9000, L"game.exe"}};
    // A released entry is a bare thread id. Its row still shows tool.exe and process 20, which can
    // only come from the earlier status's pinned list, so that status must be the one from just
    // before. No usage is printed for it.
    now.released = {21};
    EXPECT_EQ(ExplainCycleText(before, now),
              L"Cycle 3, 1970-01-01 00:00:00 UTC: 4 threads sampled in 2 processes\n"
              L"  Would    Process                               PID      TID     Usage\n"
              L"  pin      game.exe                               10       13    95.00%\n"
              L"  keep     game.exe                               10       11    90.00%\n"
              L"  release  tool.exe                               20       21\n");

    // One status is changed step by step from here, and each change adds to those before it. It
    // keeps the 4 sampled threads, so the text cannot blame the patterns for the empty list.
    EngineStatus idle = now;
    idle.pinned.clear();
    idle.released.clear();
    EXPECT_NE(ExplainCycleText(now, idle).find(L"nothing would be pinned"), std::wstring::npos);
    // In a first cycle that sampled threads the explanation is that there is nothing to rank yet,
    // rather than that nothing qualified.
    idle.cycles = 1;
    EXPECT_NE(ExplainCycleText(EngineStatus{}, idle).find(L"nothing to rank yet"), std::wstring::npos);
    // The cycle number is still 1 here, so this also fixes the precedence: management being off is
    // reported ahead of the first cycle's explanation.
    idle.settings.enableDLM = false;
    EXPECT_NE(ExplainCycleText(EngineStatus{}, idle).find(L"thread management is off"), std::wstring::npos);
}

} // namespace

namespace {

// The case of a refused mask on a 2-processor machine: the reader must learn
// that nothing runs, why, what is stored and what to do, not "off".
EngineStatus RefusedMask()
{
    EngineStatus s;
    s.runState = EngineRunState::Refused;
    // The reason is finished text that the reports pass on unchanged. It agrees with the masks
    // below: 0x4 is processor 2, while 0x3 covers processors 0 and 1.
    s.reason = L"Prioritized affinity 0000000000000004 names no processor of this machine (active mask "
               L"0000000000000003). Unable to begin.";
    s.stored.enableDLM = true;
    s.stored.prioritizedAffinity = 0x4;
    // The semicolon ends the hex escape. Were it absent, the b would be read as another hex digit
    // and the string would hold one different character.
    s.stored.exclusions = L"a\x01;b";
    // The settings in effect start as a copy and then get a refresh rate of 500 and a thread count
    // of 1, while the stored ones stay 0. A report that took its values from the wrong set would
    // therefore print 500 and 1 and fail.
    s.settings = s.stored;
    s.settings.refreshRate = 500;
    s.settings.threadCount = 1;
    s.processors = 2;
    s.activeMask = 0x3;
    return s;
}

TEST(StatusTextTest, AnEngineThatDoesNotRunSaysWhyWithTheStoredSettings)
{
    EngineStatus s = RefusedMask();
    // Values are shown as stored: flags as 0 or 1, an absent number as 0, an empty text as
    // "(empty)" and any other text in quotes with control characters escaped. The text ends
    // without a newline, and the reports that embed it add their own.
    EXPECT_EQ(EngineStoppedText(s),
              L"Thread management: not running: the service refused its settings\n"
              L"Reason: Prioritized affinity 0000000000000004 names no processor of this machine (active mask "
              L"0000000000000003). Unable to begin.\n"
              L"Stored settings (HKEY_LOCAL_MACHINE\\Software\\Velmorin; 0 or empty when absent):\n"
              L"  EnableDLM: 1\n"
              L"  PriotizedAffinity: 0000000000000004\n"
              L"  ThreadCount: 0\n"
              L"  RefreshRate: 0\n"
              L"  ApplyNUMAFix: 0\n"
              L"  Inclusions: (empty)\n"
              L"  Exclusions: \"a\\u0001;b\"\n"
              L"This machine: 2 logical processors, active mask 0000000000000003\n"
              L"Nothing is pinned. Correct the setting the reason names (in the tray's settings, or in the registry), "
              L"save, and restart the service.");
    // Only the run state changes, so the first line and the closing advice must follow from it.
    // The reason and the stored settings of the refused run stay in place.
    s.runState = EngineRunState::Failed;
    const std::wstring failed = EngineStoppedText(s);
    EXPECT_TRUE(failed.starts_with(L"Thread management: not running: the service stopped on a failure\n")) << failed;
    EXPECT_TRUE(failed.ends_with(L"Nothing is pinned. Restart the service; the log file holds what happened before."));
    // The reason is still filled in, yet a running engine gives an empty text: the run state
    // decides, not the reason. An empty result thus tells a caller that the engine runs.
    s.runState = EngineRunState::Running;
    EXPECT_EQ(EngineStoppedText(s), L"");
}

TEST(StatusTextTest, NoticesAreOneLineEach)
{
    EngineStatus s;
    // No notices give no text at all, not even a newline, so the result can be appended without a
    // check. Otherwise each notice ends its own line, the last one included.
    EXPECT_EQ(NoticesText(s), L"");
    s.notices = {L"No process is eligible", L"Refresh rate of 1 ms is shorter"};
    EXPECT_EQ(NoticesText(s), L"Note: No process is eligible\nNote: Refresh rate of 1 ms is shorter\n");
}

TEST(StatusTextTest, JsonOfAnEngineThatDoesNotRunCarriesItsStateReasonAndStoredSettings)
{
    EngineStatus s = RefusedMask();
    s.notices = {L"x"};
    const std::string json = StatusJson(L"running", 99, &s, 0, L"");
    // These keys come after the pinned list, so the part before them keeps the shape that a
    // running engine's reply has. The stored object shows refreshRate 0 although 500 is in effect.
    EXPECT_TRUE(json.ends_with(
        ",\"pinned\":[],\"engine\":\"refused\",\"reason\":\"Prioritized affinity 0000000000000004 names no processor "
        "of this machine (active mask 0000000000000003). Unable to begin.\",\"stored\":{\"enableDLM\":true,"
        "\"applyNumaFix\":false,\"refreshRate\":0,\"threadCount\":0,\"prioritizedAffinity\":\"0000000000000004\","
        "\"inclusions\":\"\",\"exclusions\":\"a\\u0001;b\"},\"notices\":[\"x\"]}"))
        << json;
    s.runState = EngineRunState::Failed;
    EXPECT_NE(StatusJson(L"running", 99, &s, 0, L"").find("\"engine\":\"failed\""), std::string::npos);
}

TEST(StatusTextTest, ExplainedCycleWithoutAnEligibleProcessSaysThePatternsMatchedNone)
{
    EngineStatus now;
    now.settings.enableDLM = true;
    // 40 processes were counted, but threadsSampled stays 0, and that is what sets this status
    // apart from the idle ones above. The count of processes therefore does not have to be 0 for
    // the patterns to be named as the cause.
    now.processCount = 40;
    // Cycle 1 matters because sampled threads would give "nothing to rank yet" there. With none
    // sampled, the patterns are the explanation in the first cycle as in a later one.
    for (std::uint64_t cycle : {1u, 5u}) {
        now.cycles = cycle;
        EXPECT_NE(ExplainCycleText(EngineStatus{}, now).find(L"nothing would be pinned: no process matched the patterns"),
                  std::wstring::npos);
    }
}

} // namespace

namespace {

// A running engine with two pinned threads of three, one notice and thread
// management on.
EngineStatus RunningTwoOfThree()
{
    EngineStatus s;
    s.settings.enableDLM = true;
    s.settings.prioritizedAffinity = 0x3;
    s.settings.threadCount = 3;
    s.settings.refreshRate = 500;
    s.settings.inclusions = L"*";
    s.processors = 4;
    s.activeMask = 0xF;
    s.cycles = 7;
    s.lastCycleTime = 116444736000000000ull;
    s.threadsSampled = 12;
    s.processCount = 3;
    // Two rows against a total of 3, so a report must say that the list is cut: "... and 1 more"
    // in the console, "the list shows the 2 most used" in the window.
    s.pinned = {{10, 11, 9000, L"game.exe"}, {10, 12, 500, L"game.exe"}};
    s.pinnedTotal = 3;
    s.notices = {L"something holds"};
    return s;
}

TEST(StatusTextTest, ReportForPeopleInEachLayout)
{
    // Written out rather than taken from SettingsText, so the reports below are held to fixed
    // words. It has no final newline; each layout adds its own separator.
    const std::wstring settings = L"Thread management: on\n"
                                  L"Prioritized processors: 0000000000000003 (2 of 4)\n"
                                  L"Threads pinned at most: 3\n"
                                  L"Refresh rate: 500 ms\n"
                                  L"NUMA fix: not applied\n"
                                  L"Inclusions: *\n"
                                  L"Exclusions: (none)";
    const EngineStatus running = RunningTwoOfThree();
    EngineStatus firstCycle = running;
    // Only the counter is reset, while the time of the last cycle and the pinned threads remain.
    // The reports must go by cycles being 0 and must not print the leftover time.
    firstCycle.cycles = 0;
    firstCycle.notices.clear();
    // Copied from firstCycle, so it has no ended cycle and no notices either, which is why the
    // expected texts for "off" carry the first cycle's wording too.
    EngineStatus off = firstCycle;
    off.settings.enableDLM = false;
    off.pinned.clear();
    off.pinnedTotal = 0;
    EngineStatus refused = RefusedMask();
    refused.notices = {L"n1", L"n2"};
    const std::wstring refusedText = EngineStoppedText(refused);
    // The expected texts below are built from this one. Were it empty, they would no longer show
    // that a report gives the reason, so the test stops here.
    ASSERT_FALSE(refusedText.empty());
    // Swaps only the first line: find gives the position of the first newline, and substr keeps
    // that newline and the six lines after it.
    const std::wstring offSettings = L"Thread management: off" + settings.substr(settings.find(L'\n'));

    struct Case {
        const char* name;
        StatusLayout layout;
        std::uint32_t processId;
        // Points at one of the statuses above, which must outlive the table. A null pointer stands
        // for a service that gave no status.
        const EngineStatus* status;
        const wchar_t* processors;
        std::wstring text;
    };
    // The console text ends with a newline and lists the threads in a table. The window text has
    // no final newline, sets its sections apart with blank lines and gives only the count, as its
    // list is shown elsewhere. The report adds the full stop after the processors sentence, while
    // the no-answer text brings its own. A refused engine drops the processors sentence even when
    // one is passed.
    const Case cases[] = {
        {"console without an answer", StatusLayout::Console, 0, nullptr, L"", L"Service: stopped\nwhy not (error 1062).\n"},
        {"window without an answer", StatusLayout::Window, 0, nullptr, L"", L"Service: stopped\nwhy not (error 1062)."},
        {"console, running, a list cut short", StatusLayout::Console, 99, &running, L"The prioritized processors are 2",
         L"Service: running (process 99)\n" + settings +
             L"\nThe prioritized processors are 2.\n"
             L"Cycles: 7, the last ended 1970-01-01 00:00:00 UTC, 12 threads sampled in 3 processes\n"
             L"Note: something holds\n"
             L"\nPinned threads: 3\n"
             L"Process                               PID      TID     Usage\n"
             L"game.exe                               10       11    90.00%\n"
             L"game.exe                               10       12     5.00%\n"
             L"... and 1 more\n"},
        {"window, running, a list cut short", StatusLayout::Window, 99, &running, L"",
         L"Service: running (process 99)\n\n" + settings +
             L"\n\nCycles: 7, the last ended 1970-01-01 00:00:00 UTC\nPinned threads: 3 (the list shows the 2 most used)"
             L"\n\nNote: something holds"},
        {"console before the first cycle, no processors line", StatusLayout::Console, 99, &firstCycle, L"",
         L"Service: running (process 99)\n" + settings +
             L"\nNo cycle has ended yet.\n"
             L"\nPinned threads: 3\n"
             L"Process                               PID      TID     Usage\n"
             L"game.exe                               10       11    90.00%\n"
             L"game.exe                               10       12     5.00%\n"
             L"... and 1 more\n"},
        {"window before the first cycle", StatusLayout::Window, 99, &firstCycle, L"",
         L"Service: running (process 99)\n\n" + settings +
             L"\n\nCycles: 0 (the first has not ended yet)\nPinned threads: 3 (the list shows the 2 most used)"},
        {"console, management off", StatusLayout::Console, 99, &off, L"",
         L"Service: running (process 99)\n" + offSettings + L"\nNo cycle has ended yet.\n" + WhyNothingIsPinned(off) +
             L"\n\nPinned threads: 0\nProcess                               PID      TID     Usage\n"},
        {"window, management off", StatusLayout::Window, 99, &off, L"",
         L"Service: running (process 99)\n\n" + offSettings +
             L"\n\nCycles: 0 (the first has not ended yet)\nPinned threads: 0\n\n" + WhyNothingIsPinned(off)},
        {"console, settings refused: no processors line, no table", StatusLayout::Console, 99, &refused,
         L"The prioritized processors are 2", L"Service: running (process 99)\n" + refusedText + L"\nNote: n1\nNote: n2\n"},
        {"window, settings refused", StatusLayout::Window, 99, &refused, L"",
         L"Service: running (process 99)\n\n" + refusedText + L"\n\nNote: n1\nNote: n2"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure within this pass of the loop, since the comparison below
        // is the same line for all of them.
        SCOPED_TRACE(c.name);
        StatusReportInput input;
        input.layout = c.layout;
        input.serviceState = c.status ? L"running" : L"stopped";
        input.processId = c.processId;
        input.status = c.status;
        // Set in every case, also when a status is present. The expected texts of those cases lack
        // it, so it may appear only when the status is null.
        input.noAnswer = L"why not (error 1062).";
        input.processors = c.processors;
        EXPECT_EQ(StatusReportText(input), c.text);
    }
}

} // namespace

namespace {

// Settings read again at a reload, and a later change that could not be
// used: a mask of processors this machine does not have.
EngineStatus ReloadedWithUnusedChange()
{
    EngineStatus s = RunningTwoOfThree();
    s.notices.clear();
    // The copy is taken before the refresh rate is zeroed, so 0 is stored while 500 is in effect:
    // an absent value and the default used in its place.
    s.stored = s.settings;
    s.stored.refreshRate = 0;
    // 90 seconds of 10000000 ticks after 1970-01-01, which the texts show as 00:01:30.
    s.settingsReadTime = 116444736000000000ull + 90 * 10000000ull;
    s.settingsReloaded = true;
    // Starts from the stored values, including the refresh rate of 0, and then differs in two
    // fields. Mask 0x30 is processors 4 and 5, while the active mask 0xF ends at processor 3.
    s.unused = s.stored;
    s.unused.prioritizedAffinity = 0x30;
    s.unused.inclusions = L"a\x01";
    s.unusedReason = L"Prioritized affinity 0000000000000030 names no processor of this machine (active mask "
                     L"000000000000000F). Unable to begin.";
    return s;
}

TEST(StatusTextTest, WhenTheSettingsWereReadAndAChangeThatCouldNotBeUsed)
{
    EngineStatus s = ReloadedWithUnusedChange();
    EXPECT_EQ(SettingsReadText(s), L"Settings in effect since: 1970-01-01 00:01:30 UTC (read at a reload)");
    // The refresh rate is not listed, although 500 is in effect and 0 is stored. The comparison is
    // between the stored values that were last used and those that could not be, so a default
    // filled in for an absent value does not pass for a change.
    EXPECT_EQ(UnusedChangeText(s),
              L"The stored settings differ from those in effect: a change could not be used, so the settings in "
              L"effect stay.\n"
              L"  In effect -> stored: PriotizedAffinity 0000000000000003 -> 0000000000000030, Inclusions \"*\" -> "
              L"\"a\\u0001\"\n"
              L"  Reason: Prioritized affinity 0000000000000030 names no processor of this machine (active mask "
              L"000000000000000F). Unable to begin.");
    // Fixes the window's order: settings, when they were read, the unused change, then the cycles.
    // The line about the reading joins the settings block; the unused change gets a paragraph of
    // its own.
    const std::wstring window = L"Service: running (process 99)\n\n" + SettingsText(s) + L"\n" + SettingsReadText(s) +
                                L"\n\n" + UnusedChangeText(s) +
                                L"\n\nCycles: 7, the last ended 1970-01-01 00:00:00 UTC\nPinned threads: 3 (the list "
                                L"shows the 2 most used)";
    StatusReportInput input;
    input.layout = StatusLayout::Window;
    input.serviceState = L"running";
    input.processId = 99;
    input.status = &s;
    EXPECT_EQ(StatusReportText(input), window);
    // The same input is used again with only the layout and the processors sentence changed. It
    // holds a pointer to s, so s must stay alive and unchanged until both reports are made.
    input.layout = StatusLayout::Console;
    input.processors = L"The prioritized processors are 2";
    const std::wstring console = StatusReportText(input);
    // In the console the processors sentence comes between the time of the reading and the unused
    // change. The check stops after "Cycles: 7," because the other cases already cover the rest.
    EXPECT_TRUE(console.starts_with(L"Service: running (process 99)\n" + SettingsText(s) + L"\n" + SettingsReadText(s) +
                                    L"\nThe prioritized processors are 2.\n" + UnusedChangeText(s) + L"\nCycles: 7,"))
        << console;

    const std::string json = StatusJson(L"running", 99, &s, 0, L"");
    EXPECT_TRUE(json.ends_with(
        ",\"settingsRead\":{\"at\":\"reload\",\"time\":\"1970-01-01 00:01:30 UTC\"},\"unusedChange\":{\"reason\":"
        "\"Prioritized affinity 0000000000000030 names no processor of this machine (active mask 000000000000000F). "
        "Unable to begin.\",\"changes\":\"PriotizedAffinity 0000000000000003 -> 0000000000000030, Inclusions \\\"*\\\" "
        "-> \\\"a\\u0001\\\"\",\"stored\":{\"enableDLM\":true,\"applyNumaFix\":false,\"refreshRate\":0,\"threadCount\":3,"
        "\"prioritizedAffinity\":\"0000000000000030\",\"inclusions\":\"a\\u0001\",\"exclusions\":\"\"}}}"))
        << json;

    // Read at the start, every stored value in effect: one line, no
    // paragraph of an unused change.
    s.settingsReloaded = false;
    // The unused settings still differ from the stored ones, so it is the empty reason that makes
    // the paragraph and the JSON key disappear. Code that fills in an unused change must therefore
    // give a reason with it.
    s.unusedReason.clear();
    EXPECT_EQ(SettingsReadText(s), L"Settings in effect since: 1970-01-01 00:01:30 UTC (read at the start)");
    EXPECT_EQ(UnusedChangeText(s), L"");
    EXPECT_NE(StatusJson(L"running", 99, &s, 0, L"").find(",\"settingsRead\":{\"at\":\"start\","), std::string::npos);
    EXPECT_EQ(StatusJson(L"running", 99, &s, 0, L"").find("unusedChange"), std::string::npos);
    // A status that does not tell (an earlier release's): no line.
    s.settingsReadTime = 0;
    // Here 0 means that the time is not known, unlike in UtcTimeText, where it is a date in 1601.
    // The line and the JSON key are dropped rather than showing that date.
    EXPECT_EQ(SettingsReadText(s), L"");
    EXPECT_EQ(StatusJson(L"running", 99, &s, 0, L"").find("settingsRead"), std::string::npos);
}

} // namespace

namespace {

// Two profiles, one keeping others off, and a thread pinned for each and
// for the main settings.
EngineStatus RunningWithProfiles()
{
    EngineStatus s = RunningTwoOfThree();
    s.notices.clear();
    // The fields are name, inclusions, exclusions, mask, thread limit and whether others are kept
    // off. Masks 0xC and 0x3 each cover two of the machine's four processors, hence "2 of 4"
    // twice.
    s.settings.profiles = {{L"Encoder", L"enc*.exe", L"", 0xC, 1, false}, {L"Game", L"game.exe", L"gamebar.exe", 0x3, 2, true}};
    // The last field names the profile a thread was pinned for. An empty name stands for the main
    // settings: the table prints "(main)", and the JSON leaves the key out.
    s.pinned = {{10, 11, 9000, L"game.exe", L"Game"}, {20, 21, 700, L"enc1.exe", L"Encoder"}, {30, 31, 500, L"x.exe", L""}};
    s.pinnedTotal = 3;
    // What the cycle did for each profile, as opposed to how it is set up: processes, threads
    // sampled, threads pinned, the mask, and whether others are being kept off now.
    s.profiles = {{L"Encoder", 1, 4, 1, 0xC, false}, {L"Game", 1, 6, 1, 0x3, true}};
    return s;
}

TEST(StatusTextTest, ProfilesAreShownWithTheirSettingsTheirCountsAndEachPinnedThreadsProfile)
{
    const EngineStatus s = RunningWithProfiles();
    StatusReportInput input;
    input.layout = StatusLayout::Console;
    input.serviceState = L"running";
    input.processId = 99;
    input.status = &s;
    const std::wstring text = StatusReportText(input);
    // Each entry spans adjacent lines, newlines included, so finding it also proves their order
    // and that nothing stands between them. On failure the wide text is narrowed character by
    // character to print it, which works as these texts are ASCII.
    for (const wchar_t* line : {
             L"Exclusions: (none)\n"
             L"Profile Encoder: enc*.exe, up to 1 threads on 000000000000000C (2 of 4)\n"
             L"Profile Game: game.exe (excluding gamebar.exe), up to 2 threads on 0000000000000003 (2 of 4), keeping "
             L"others off them while it runs\n",
             L"Profile Encoder: 1 threads pinned of 4 sampled in 1 processes, on 000000000000000C\n"
             L"Profile Game: 1 threads pinned of 6 sampled in 1 processes, on 0000000000000003; keeping others off "
             L"them\n",
             L"Process                               PID      TID     Usage  Profile\n"
             L"game.exe                               10       11    90.00%  Game\n"
             L"enc1.exe                               20       21     7.00%  Encoder\n"
             L"x.exe                                  30       31     5.00%  (main)\n",
         })
        EXPECT_NE(text.find(line), std::wstring::npos) << std::string(line, line + std::wcslen(line)) << "\nin\n"
                                                       << std::string(text.begin(), text.end());

    EngineStatus before = s;
    // Keeps only thread 11 as pinned before, so thread 21 counts as new and gets "pin". The row
    // must end with the profile column, as in the table of pinned threads.
    before.pinned.resize(1);
    EXPECT_NE(ExplainCycleText(before, s).find(L"  pin      enc1.exe                               20       21     "
                                               L"7.00%  Encoder\n"),
              std::wstring::npos);

    const std::string json = StatusJson(L"running", 99, &s, 0, L"");
    // The brace right after "usage":500 shows that a thread of the main settings has no profile
    // key. The key "profiles" occurs twice: inside the settings with the patterns and limits, and
    // on its own with the cycle's counts.
    for (const char* part : {
             R"("usage":9000,"profile":"Game"})",
             R"("usage":500})",
             R"("profiles":[{"name":"Encoder","inclusions":"enc*.exe","exclusions":"","prioritizedAffinity":"000000000000000C","threadCount":1,"keepOthersOff":false},)",
             R"("profiles":[{"name":"Encoder","processes":1,"sampled":4,"pinned":1,"mask":"000000000000000C","keepingOthersOff":false},)",
         })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
}

} // namespace

namespace {

// A run on a machine of two groups of 40 with the group pairs stored: the
// lines of one mask keep group 0's, the lines of every group follow.
EngineStatus TwoGroups()
{
    EngineStatus s;
    s.settings.enableDLM = true;
    s.settings.prioritizedAffinity = 0xFF;
    // Each pair is a mask and the group it belongs to, so the same bit can mean different
    // processors. These name processors 0 to 7 of group 0 and 8 to 15 of group 1.
    s.settings.prioritizedGroups = {{0xFF, 0}, {0xFF00, 1}};
    s.settings.threadCount = 4;
    s.settings.refreshRate = 500;
    s.settings.inclusions = L"*";
    s.processors = 40;
    s.activeMask = 0xFFFFFFFFFF;
    // One mask per group, the position being the group number. Each has 40 bits set, so the
    // machine has 80 processors, though processors and activeMask above describe a single group of
    // 40.
    s.groupMasks = {0xFFFFFFFFFF, 0xFFFFFFFFFF};
    s.cycles = 2;
    s.lastCycleTime = 116444736000000000ull;
    s.threadsSampled = 300;
    s.processCount = 17;
    // The last pair is what the thread was given. The profile before it is empty in both, so the
    // tables show a "Given" column and no "Profile" column.
    s.pinned = {{1200, 1204, 9950, L"game.exe", L"", {0xFF00, 1}}, {30, 31, 5, L"a.exe", L"", {0xFF, 0}}};
    s.pinnedTotal = 2;
    return s;
}

TEST(StatusTextTest, MachineOfSeveralGroupsShowsEachGroupsMask)
{
    const EngineStatus s = TwoGroups();
    // Two counts on two scales: the mask gives 8 of 40 in one group, the pairs 8 + 8 = 16 of 40 +
    // 40 = 80.
    EXPECT_EQ(SettingsText(s), L"Thread management: on\n"
                               L"Prioritized processors: 00000000000000FF (8 of 40)\n"
                               L"Prioritized processors by group: 0:00000000000000FF, 1:000000000000FF00 (16 of 80)\n"
                               L"Threads pinned at most: 4\n"
                               L"Refresh rate: 500 ms\n"
                               L"NUMA fix: not applied\n"
                               L"Inclusions: *\n"
                               L"Exclusions: (none)");
    EXPECT_EQ(PinnedTable(s), L"Process                               PID      TID     Usage  Given\n"
                              L"game.exe                             1200     1204    99.50%  1:000000000000FF00\n"
                              L"a.exe                                  30       31     0.05%  0:00000000000000FF\n");
    // The earlier status is empty, so both threads count as new and none as kept.
    EXPECT_EQ(ExplainCycleText(EngineStatus{}, s),
              L"Cycle 2, 1970-01-01 00:00:00 UTC: 300 threads sampled in 17 processes\n"
              L"  Would    Process                               PID      TID     Usage  Given\n"
              L"  pin      game.exe                             1200     1204    99.50%  1:000000000000FF00\n"
              L"  pin      a.exe                                  30       31     0.05%  0:00000000000000FF\n");
    EXPECT_EQ(PrioritizedInEffect(s), (std::vector<GroupAffinity>{{0xFF, 0}, {0xFF00, 1}}));

    const std::string json = StatusJson(L"running", 99, &s, 0, L"");
    // In JSON the pairs use lower-case digits and a semicolon, whereas the text for people uses
    // upper case and a comma. The plain masks in groupMasks stay upper case, so the two forms need
    // separate formatting.
    EXPECT_NE(json.find(",\"exclusions\":\"\",\"prioritizedGroups\":\"0:00000000000000ff;1:000000000000ff00\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"usage\":9950,\"given\":\"1:000000000000ff00\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("],\"groupMasks\":[\"000000FFFFFFFFFF\",\"000000FFFFFFFFFF\"],\"prioritizedInEffect\":"
                        "\"0:00000000000000ff;1:000000000000ff00\""),
              std::string::npos)
        << json;

    // Refused: the stored pairs and the machine's groups.
    EngineStatus refused = s;
    refused.runState = EngineRunState::Refused;
    refused.reason = L"Nothing to pin.";
    // The text of a stopped engine reads the stored settings, not those in effect. Without this
    // copy the pairs would not appear in it.
    refused.stored = s.settings;
    const std::wstring stopped = EngineStoppedText(refused);
    EXPECT_NE(stopped.find(L"  Exclusions: (empty)\n  PrioritizedGroupAffinity: 0:00000000000000FF, "
                           L"1:000000000000FF00\n"),
              std::wstring::npos)
        << std::string(stopped.begin(), stopped.end());
    EXPECT_NE(stopped.find(L"active mask 000000FFFFFFFFFF\nThis machine's processor groups: 0:000000FFFFFFFFFF, "
                           L"1:000000FFFFFFFFFF\n"),
              std::wstring::npos);
}

// The prioritized processors in effect: the pairs when there are any, the
// mask as group 0's otherwise, each without what the machine lacks; a
// reply without the machine's groups stands for one group of its active
// mask.
TEST(StatusTextTest, PrioritizedProcessorsInEffect)
{
    struct Case {
        const char* name;
        std::uint64_t mask;
        std::vector<GroupAffinity> groups;
        std::vector<std::uint64_t> groupMasks;
        std::vector<GroupAffinity> inEffect;
    };
    // Worked through: 0x1F0 & 0xFF leaves 0xF0. Pairs replace the mask outright, so 0x1 has no
    // part in those results. Group 2 is dropped, as two masks mean groups 0 and 1. 0x100 & 0xFF is
    // 0, and such an entry is left out, giving an empty list rather than a pair with an empty
    // mask.
    const Case cases[] = {
        {"the mask, one group", 0x1F0, {}, {0xFF}, {{0xF0, 0}}},
        {"the mask, a reply without groups", 0x1F0, {}, {}, {{0xF0, 0}}},
        {"pairs in place of the mask", 0x1, {{0x6, 0}, {0x3, 1}}, {0xFF, 0xFF}, {{0x6, 0}, {0x3, 1}}},
        {"a group the machine lacks", 0x1, {{0x6, 0}, {0x3, 2}}, {0xFF, 0xFF}, {{0x6, 0}}},
        {"a mask beyond the machine", 0x100, {}, {0xFF, 0xFF}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineStatus s;
        s.settings.prioritizedAffinity = c.mask;
        s.settings.prioritizedGroups = c.groups;
        // The same in every case, but it has to decide only where groupMasks is empty: there it
        // serves as the mask of group 0.
        s.activeMask = 0xFF;
        s.groupMasks = c.groupMasks;
        EXPECT_EQ(PrioritizedInEffect(s), c.inEffect);
    }
}

} // namespace
