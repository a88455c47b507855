/*
 * Opens the settings dialog in a separate host process, works its controls through window
 * messages, and compares the fields, the registry values and the service's state with what is
 * expected. A test seeds the registry before it opens the dialog, since the stored values are what
 * the fields are filled from, and reads the registry back once the host has exited or a message
 * box shows that the click was handled. The base fixture clears the settings key around each test;
 * the derived one adds a registered service, which must be started before an opening that expects
 * it to run. Clicks that can open a modal box or end the dialog are posted, and the outcome is
 * then waited for with a deadline.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/engine_settings.h"
#include "common/product.h"
#include "common/win32/unique_handle.h"
#include "tests/win/dialogs/dialog_driver.h"
#include "tests/win/dialogs/settings_registry.h"
#include "tests/win/support/debug_capture.h"
#include "tests/win/support/scm.h"
#include "tests/win/support/test_service.h"
#include "tray/logic/affinity_field.h"
#include "tray/res/resource.h"

namespace {
// Used to find the dialog's window. The box that reports a failed stop has this title too, so a
// search for that box must also filter by its owner.
constexpr const wchar_t* kTitle = L"Velmorin";

// The nine controls that the service locks while it runs.
constexpr int kLockedControls[] = {
    IDC_BUTTON_AFFINITY, IDC_EDIT_REFRESH_RATE, IDC_EDIT_THREAD_COUNT, IDC_EDIT_AFFINITY, IDC_BUTTON_RESTORE_DEFAULTS,
    IDC_CHECK_ENABLE_DLM, IDC_CHECK_NUMA_FIX, IDC_EDIT_INCLUDE, IDC_EDIT_EXCLUDE,
};

// The default affinity and thread count depend on the machine, so the expected values are worked
// out at run time from this count.
std::uint32_t Processors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// What the seven editable controls show. The struct is filled by position: affinity, threads,
// refresh, include, exclude, then the two flags. Two texts in the wrong order would still compile,
// so keep every initializer in step with the declaration.
struct Fields {
    std::wstring affinity, threads, refresh, include, exclude;
    bool enableDlm = false, numaFix = false;
    // Compares all seven members, so one EXPECT_EQ checks the whole form.
    bool operator==(const Fields&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fields.
// PrintToString quotes the texts, which keeps an empty field apart from one that holds blanks.
void PrintTo(const Fields& f, std::ostream* out)
{
    *out << testing::PrintToString(f.affinity) << ' ' << testing::PrintToString(f.threads) << ' '
         << testing::PrintToString(f.refresh) << ' ' << testing::PrintToString(f.include) << ' '
         << testing::PrintToString(f.exclude) << " dlm " << f.enableDlm << " numa " << f.numaFix;
}

// The two flags are parameters because restoring the defaults leaves the check boxes alone: a test
// passes the states it expects them to have kept.
Fields DefaultFields(bool enableDlm = false, bool numaFix = false)
{
    // Affinity and thread count come from the functions of the program itself, so a comparison
    // shows that the dialog uses them, not that their results are right.
    return Fields{FormatAffinityMask(DefaultEngineSettings(Processors()).prioritizedAffinity),
                  std::to_wstring(DefaultEngineSettings(Processors()).threadCount),
                  L"500",
                  L"*",
                  L"",
                  enableDlm,
                  numaFix};
}

// What "OK" stores for the default thread count: nothing when it is 0.
std::optional<RawValue> StoredDefaultThreadCount()
{
    // nullopt stands for a value that is absent from the registry, so the result can be compared
    // directly with what GetRawValue returns.
    DWORD count = DefaultEngineSettings(Processors()).threadCount;
    return count ? std::optional(DwordValue(count)) : std::nullopt;
}

// The settings dialog in a fresh dialog host, so that the process-wide
// settings store starts with empty caches, against the real registry.
class SettingsDialogTest : public testing::Test {
protected:
    // Also clears what an interrupted earlier run may have left behind.
    void SetUp() override { DeleteSettingsKey(); }
    void TearDown() override
    {
        // The host has to end first: a dialog still open could otherwise write settings after the
        // key was deleted.
        m_host.reset();
        DeleteSettingsKey();
    }

    // Starts a host and returns once the dialog shows the given service state. With serviceRunning
    // true the service must already be running, or the last wait runs into its deadline.
    void Open(const std::wstring& arguments = L"settings", bool serviceRunning = false)
    {
        // The new host is started before the assignment ends the old one, so tests that open twice
        // close the first dialog beforehand. A new process has no cached settings, so what a
        // second opening shows was read from the registry.
        m_host = std::make_unique<DialogHost>(arguments);
        ASSERT_TRUE(m_host->Started()) << "dialoghost.exe did not start";
        m_dialog = m_host->WaitForWindow(kTitle);
        ASSERT_NE(m_dialog, nullptr) << "the settings dialog did not open";
        // The first service-state poll has run once all it sets shows the
        // state: the note alone is visible before it, as the template has it.
        ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ShowsState(serviceRunning); }));
    }

    bool ShowsServiceRunning() const { return IsShown(m_dialog, IDC_STATIC_STOP_SERVICE); }

    // The link's text, the nine fields and the note all show the state.
    bool ShowsState(bool running) const
    {
        // The state is tested without expectations of its own, because this function is polled and
        // may be false many times before the display settles.
        if (DlgItemText(m_dialog, IDC_SYSLINK_SERVICE_STATE) !=
            (running ? L"Service running. <a>STOP</a>" : L"Service stopped. <a>START</a>"))
            return false;
        // A locked control must be enabled exactly when the service is not running, so equality of
        // the two flags is the mismatch: with running true, one enabled control is enough to fail.
        for (int id : kLockedControls) {
            if (IsEnabled(m_dialog, id) == running)
                return false;
        }
        return ShowsServiceRunning() == running;
    }

    // Reads the controls one after another with separate messages, so the dialog should be at rest
    // when this is called.
    Fields Shown() const
    {
        return Fields{DlgItemText(m_dialog, IDC_EDIT_AFFINITY),     DlgItemText(m_dialog, IDC_EDIT_THREAD_COUNT),
                      DlgItemText(m_dialog, IDC_EDIT_REFRESH_RATE), DlgItemText(m_dialog, IDC_EDIT_INCLUDE),
                      DlgItemText(m_dialog, IDC_EDIT_EXCLUDE),      IsChecked(m_dialog, IDC_CHECK_ENABLE_DLM),
                      IsChecked(m_dialog, IDC_CHECK_NUMA_FIX)};
    }

    // Ends the dialog with a button and returns the host's exit code.
    DWORD Close(int button)
    {
        // Posted, because the click may destroy the dialog or open a message box that this thread
        // has yet to answer.
        PostClick(m_dialog, button);
        return WaitForEnd();
    }

    DWORD WaitForEnd()
    {
        // 0 is neither IDOK (1) nor IDCANCEL (2), so the start value cannot pass for either
        // button.
        DWORD exitCode = 0;
        // EXPECT and not ASSERT: GoogleTest's fatal assertions work only in functions that return
        // void.
        EXPECT_TRUE(m_host->WaitForExit(exitCode)) << "the settings dialog did not end";
        return exitCode;
    }

    std::unique_ptr<DialogHost> m_host;
    // Belongs to the process of m_host. It is stale once the dialog has closed, until the next
    // Open replaces it.
    HWND m_dialog = nullptr;
};

// OK without any edit still writes the settings, so the defaults of the moment become stored
// values. The affinity is expected as a 64-bit value, the other numbers as 32-bit ones.
TEST_F(SettingsDialogTest, NoStoredSettingsShowDefaultsAndOkWritesAllSeven)
{
    Open();
    EXPECT_EQ(Shown(), DefaultFields());
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));

    EXPECT_EQ(GetRawValue(L"EnableDLM"), DwordValue(0));
    EXPECT_EQ(GetRawValue(L"ApplyNUMAFix"), DwordValue(0));
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(DefaultEngineSettings(Processors()).prioritizedAffinity));
    EXPECT_EQ(GetRawValue(L"ThreadCount"), StoredDefaultThreadCount()) << "a thread count of 0 is not stored";
    EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(500));
    EXPECT_EQ(GetStringValue(L"Inclusions"), L"*");
    EXPECT_EQ(GetStringValue(L"Exclusions"), L"") << "empty text is stored too";
}

TEST_F(SettingsDialogTest, OkStoresWhatTheFieldsShow)
{
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"0000000000000f0f");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_THREAD_COUNT, L"12");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_REFRESH_RATE, L"1");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_INCLUDE, L"game*.exe;render?.exe");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_EXCLUDE, L"svchost.exe");
    // Nothing is stored, so both boxes start unchecked and one click each turns them on. The
    // clicks are sent, so both are handled before OK is posted.
    SendClick(m_dialog, IDC_CHECK_ENABLE_DLM);
    SendClick(m_dialog, IDC_CHECK_NUMA_FIX);
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));

    EXPECT_EQ(GetRawValue(L"EnableDLM"), DwordValue(1));
    EXPECT_EQ(GetRawValue(L"ApplyNUMAFix"), DwordValue(1));
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0xf0f));
    EXPECT_EQ(GetRawValue(L"ThreadCount"), DwordValue(12)) << "no range check";
    EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(1)) << "no range check";
    EXPECT_EQ(GetStringValue(L"Inclusions"), L"game*.exe;render?.exe");
    EXPECT_EQ(GetStringValue(L"Exclusions"), L"svchost.exe");

    // And the next dialog shows what was stored.
    Open();
    // The parentheses around the Fields value are needed: the preprocessor would take the commas
    // inside the braces as separators of macro arguments.
    EXPECT_EQ(Shown(), (Fields{L"0000000000000f0f", L"12", L"1", L"game*.exe;render?.exe", L"svchost.exe", true,
                               true}));
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogTest, PatternListsOfAnyTextAndLengthAreStoredWhole)
{
    std::wstring longList;
    // The piece added is 20 UTF-16 units long, so 150 rounds give exactly 3000. A fixed buffer
    // shorter than that, or a conversion to a narrow code page, would show up in the comparison.
    while (longList.size() < 3000)
        longList += L"spiel\u20ac*.exe;\u4e2d\u6587?.exe;";
    // Blanks at the start and around the separators, quotation marks and format specifiers:
    // trimming, unquoting or using the text as a format string would each change it.
    const std::wstring exclusions = L"  \u00fcmlaut.exe ; \"quoted\" ;%s%ls";
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_INCLUDE, longList);
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_EXCLUDE, exclusions);
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    EXPECT_EQ(GetStringValue(L"Inclusions"), longList);
    EXPECT_EQ(GetStringValue(L"Exclusions"), exclusions);

    // The second opening checks the way back, from the registry into the edit controls, for the
    // same two texts.
    Open();
    EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_INCLUDE), longList);
    EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_EXCLUDE), exclusions);
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogTest, AffinityFieldReadsHexLikeTheCLibrary)
{
    // Four spellings of 255, as strtoull reads them in base 16: leading blanks, a plus sign and a
    // 0x in either case are accepted, and reading stops at the first character that is no hex
    // digit, such as the blank in "ff xyz".
    for (const wchar_t* text : {L"ff", L"0xFF", L"ff xyz", L"  +0Xff"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        Open();
        SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, text);
        ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
        EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(255));
    }
}

// Compared with the whole text of the box, so a change to the dialog's wording has to be made here
// as well.
constexpr const wchar_t* kNoMaskWarning =
    L"The prioritized CPU affinity must begin with a hexadecimal number of at most 16 digits after any leading "
    L"zeros and \"0x\"; text after the number is ignored. Nothing was stored: correct the field or choose the "
    L"processors with \"...\".";

// The dialog's input focus (a window of another thread) is the affinity field
// with all its text selected.
bool AffinityFieldSelected(HWND dialog)
{
    HWND field = GetDlgItem(dialog, IDC_EDIT_AFFINITY);
    // GetFocus reports only on the calling thread's own input queue, so the focus of the dialog's
    // thread is asked for with GetGUIThreadInfo, which fails unless cbSize is set.
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || info.hwndFocus != field)
        return false;
    // The result packs the start of the selection into the low word and its end into the high
    // word. For "xyz" fully selected these are 0 and 3, and 3 is the length of the text. Positions
    // must therefore fit in 16 bits.
    auto selection = static_cast<DWORD>(SendMessageW(field, EM_GETSEL, 0, 0));
    return LOWORD(selection) == 0 && HIWORD(selection) == DlgItemText(dialog, IDC_EDIT_AFFINITY).size();
}

// After a click that stores the fields: the warning is shown and answered,
// and the dialog, fully done with the click, stays open with the field
// selected for correction.
void ExpectAffinityRefused(HWND dialog)
{
    // The click must have been posted: the box is modal, and a sent click would keep this thread
    // from ever answering it.
    MessageBoxSeen box = WaitForMessageBox(dialog);
    ASSERT_NE(box.window, nullptr) << "the user is not told";
    EXPECT_EQ(box.text, kNoMaskWarning);
    ASSERT_TRUE(AnswerMessageBox(box.window, IDOK));
    // The focus moves on the dialog's own thread some time after the box has gone, so it is waited
    // for rather than read once.
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return AffinityFieldSelected(dialog); }))
        << "the field is not selected";
    // WM_NULL does nothing, but sending it returns only when the dialog's thread has processed it.
    // The handler of the click may still be running when the field is selected; without this step
    // a dialog about to close could still look open.
    SendMessageW(dialog, WM_NULL, 0, 0);
    EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog closed";
}

TEST_F(SettingsDialogTest, AffinityTextThatIsNoMaskStoresNothingAndKeepsTheDialogOpen)
{
    // One text for each way to fail: no digit at all, 17 digits where 64 bits hold 16, and a sign
    // with no number after it.
    for (const wchar_t* text : {L"xyz", L"10000000000000000", L"-"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        // The round before ended by storing 0xff and 250, which would hide whether this round's
        // refusal stored anything.
        DeleteSettingsKey();
        // A seed different from the default and from the later correction shows that the old mask
        // was left untouched, not written anew.
        SetQwordValue(L"PriotizedAffinity", 0x3);
        Open();
        SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, text);
        // A valid edit beside the bad one, to show that the refusal holds for the whole form.
        SetDlgItemTextRemote(m_dialog, IDC_EDIT_REFRESH_RATE, L"250");
        PostClick(m_dialog, IDOK);
        ExpectAffinityRefused(m_dialog);
        EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x3));
        EXPECT_EQ(GetRawValue(L"RefreshRate"), std::nullopt) << "the other fields were stored alone";
        EXPECT_EQ(GetRawValue(L"EnableDLM"), std::nullopt) << "the other fields were stored alone";

        // Corrected, everything is stored.
        SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"ff");
        // This is still the same dialog. The 250 typed before the refusal was not typed again, so
        // its storage shows that the other edits survived.
        ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
        EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0xff));
        EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(250));
    }
}

// An empty field is not refused like text that is no mask: no warning comes, the dialog ends with
// IDOK, and the stored mask stays as it was.
TEST_F(SettingsDialogTest, EmptyAffinityFieldStoresNothing)
{
    SetQwordValue(L"PriotizedAffinity", 0x3);
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x3));
}

TEST_F(SettingsDialogTest, CountFieldsStoreOnlyNonZeroNumbers)
{
    // The stored number is what the registry holds after OK. Both values are seeded with 7, so an
    // expected 7 means that nothing was written.
    struct Case {
        const wchar_t* text;
        DWORD stored;
    };
    // 4294967296 is 2 to the power of 32, one more than a DWORD can hold, and its low 32 bits are
    // 0. The last row is the counterpart that does get stored.
    const Case cases[] = {
        {L"", 7}, {L"0", 7}, {L"abc", 7}, {L"4294967296", 7}, {L"16", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        DeleteSettingsKey();
        SetDwordValue(L"ThreadCount", 7);
        SetDwordValue(L"RefreshRate", 7);
        Open();
        SetDlgItemTextRemote(m_dialog, IDC_EDIT_THREAD_COUNT, c.text);
        SetDlgItemTextRemote(m_dialog, IDC_EDIT_REFRESH_RATE, c.text);
        ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
        EXPECT_EQ(GetRawValue(L"ThreadCount"), DwordValue(c.stored));
        EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(c.stored));
    }
}

TEST_F(SettingsDialogTest, EmptyIncludeListShowsStarOnTheNextOpening)
{
    // Seeded with other texts, so that the empty strings found later must have been written over
    // them.
    SetStringValue(L"Inclusions", L"a.exe");
    SetStringValue(L"Exclusions", L"b.exe");
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_INCLUDE, L"");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_EXCLUDE, L"");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    EXPECT_EQ(GetStringValue(L"Inclusions"), L"");
    EXPECT_EQ(GetStringValue(L"Exclusions"), L"");

    // The registry holds an empty inclusion list, yet the field shows a star: the star is put in
    // on reading, not on storing. An empty exclusion list stays empty.
    Open();
    EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_INCLUDE), L"*");
    EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_EXCLUDE), L"");
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogTest, RestoreDefaultsChangesOnlyTheFields)
{
    // A stored 1 differs from the unchecked default, so a restore that also reset the check boxes
    // would be noticed. The mask 0x3c, processors 2 to 5, is shown padded to 16 digits.
    SetDwordValue(L"EnableDLM", 1);
    SetDwordValue(L"ApplyNUMAFix", 0);
    SetQwordValue(L"PriotizedAffinity", 0x3c);
    SetDwordValue(L"ThreadCount", 3);
    SetDwordValue(L"RefreshRate", 1000);
    SetStringValue(L"Inclusions", L"a.exe;b*");
    SetStringValue(L"Exclusions", L"c.exe");
    Open();
    EXPECT_EQ(Shown(), (Fields{L"000000000000003c", L"3", L"1000", L"a.exe;b*", L"c.exe", true, false}));

    // Sent and not posted, so the fields have their new contents when they are read on the next
    // line.
    SendClick(m_dialog, IDC_BUTTON_RESTORE_DEFAULTS);
    EXPECT_EQ(Shown(), DefaultFields(true, false)) << "the check boxes keep their state";
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x3c)) << "nothing is stored yet";
    EXPECT_EQ(GetStringValue(L"Inclusions"), L"a.exe;b*");

    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x3c)) << "Cancel stores nothing";
    EXPECT_EQ(GetRawValue(L"ThreadCount"), DwordValue(3));
    EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(1000));
    EXPECT_EQ(GetStringValue(L"Exclusions"), L"c.exe");
}

TEST_F(SettingsDialogTest, StoredValuesOfTheWrongTypeOrSizeShowDefaultsAndOkRepairsThem)
{
    // Eight bytes where the setting is a four-byte number: they do not fit, and the default is
    // shown.
    const std::uint64_t bigThreadCount = 5;
    SetRawValue(L"ThreadCount", REG_QWORD, &bigThreadCount, sizeof(bigThreadCount));
    // Ten characters and the terminator make 22 bytes, too many for the eight-byte mask.
    const wchar_t longText[] = L"0123456789";
    SetRawValue(L"PriotizedAffinity", REG_SZ, longText, sizeof(longText));
    // Two bytes do fit into the four of a DWORD. In little-endian order 10 00 is 0x0010, so the
    // field shows 16 although the type is wrong.
    const BYTE twoBytes[] = {0x10, 0x00};
    SetRawValue(L"RefreshRate", REG_BINARY, twoBytes, sizeof(twoBytes));
    // In memory the bytes are 41 00 42 00, the two characters with no terminator after them, so
    // the reader has to end the string itself.
    const DWORD textAsNumber = 0x00420041;  // "AB" in UTF-16
    SetRawValue(L"Inclusions", REG_DWORD, &textAsNumber, sizeof(textAsNumber));
    SetRawValue(L"Exclusions", REG_BINARY, "\x41", 1);  // half a character
    Open();
    Fields shown = Shown();
    EXPECT_EQ(shown.affinity, DefaultFields().affinity);
    EXPECT_EQ(shown.threads, DefaultFields().threads);
    EXPECT_EQ(shown.refresh, L"16") << "data that fits is taken byte for byte";
    EXPECT_EQ(shown.include, L"AB");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));

    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(DefaultEngineSettings(Processors()).prioritizedAffinity));
    EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(16));
    EXPECT_EQ(GetStringValue(L"Inclusions"), L"AB");
    EXPECT_EQ(GetRawValue(L"ThreadCount"), StoredDefaultThreadCount());
}

// A key whose values nobody may set: every write of the dialog fails.
bool DenyValueWrites()
{
    // The list denies everyone the key's write rights and then allows everyone full access. The
    // entries are checked in order, so the denial has to come first to take effect.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KW;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    UniqueHKey key;
    // Opened with just the right to change the access list, which is all that RegSetKeySecurity
    // needs here.
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, WRITE_DAC, key.put());
    bool applied = opened == ERROR_SUCCESS &&
                   RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    // The conversion allocates the descriptor with LocalAlloc, and the caller has to free it. That
    // happens after its last use and on both outcomes of the steps above.
    LocalFree(descriptor);
    // A system can accept an access list without enforcing it, so a real attempt to open the key
    // for writing decides. It has to fail with access denied; another error, such as a missing
    // key, does not count.
    UniqueHKey probe;
    return applied && RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE, probe.put()) ==
                          ERROR_ACCESS_DENIED;
}

TEST_F(SettingsDialogTest, RegistryThatCannotBeWrittenKeepsWhatWasStored)
{
    SetQwordValue(L"PriotizedAffinity", 0x3);
    SetDwordValue(L"ThreadCount", 3);
    // The seeds above have to be written before this call, which takes away the right to write
    // them.
    if (!DenyValueWrites())
        GTEST_SKIP() << "this system does not enforce the key's access list";
    Open();
    EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_AFFINITY), L"0000000000000003");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"ff");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_THREAD_COUNT, L"9");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_INCLUDE, L"x.exe");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK)) << "the dialog ends normally";
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x3));
    EXPECT_EQ(GetRawValue(L"ThreadCount"), DwordValue(3));
    // A value that was never there is still absent, and the two seeded ones are unchanged, so a
    // failed write neither creates nor alters anything.
    EXPECT_EQ(GetRawValue(L"Inclusions"), std::nullopt);
}

// On a simulated machine of two groups of 64 the picker's selection is
// stored as group pairs, with group 0's part as the mask (a selection
// without group 0 leaves the stored mask as it was), and the next dialog
// shows the pairs. Processor 0 of each group is ticked on its page.
TEST_F(SettingsDialogTest, PickerStoresASelectionOfTwoGroupsAsPairsAndReadsThemBack)
{
    // The mask expected in the second case is the seed 0xF0 itself, since a selection without
    // group 0 must not touch it.
    struct Case {
        const char* name;
        bool groupZero; // tick processor 0 of group 0 as well as processor 1 of group 1
        const wchar_t* pairs;
        std::uint64_t storedMask;
    };
    const Case cases[] = {
        {"both groups", true, L"0:0000000000000001;1:0000000000000002", 0x1},
        {"group 1 alone", false, L"1:0000000000000002", 0xF0},
    };
    const std::wstring onTwoGroups = L"settings -chip \"128 threads in two groups\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteSettingsKey();
        // Seeded again in each round, because the first case overwrites it with 0x1.
        SetQwordValue(L"PriotizedAffinity", 0xF0);
        Open(onTwoGroups);
        EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_AFFINITY), L"0:00000000000000f0") << "the mask as group 0's pair";

        // Posted, because the picker is modal and a sent click would return only after it had
        // closed.
        PostClick(m_dialog, IDC_BUTTON_AFFINITY);
        HWND picker = m_host->WaitForWindow(L"Select CPU affinity");
        ASSERT_NE(picker, nullptr) << "the picker did not open";
        EXPECT_EQ(ComboLines(picker, IDC_PROCESSOR_GROUP),
                  (std::vector<std::wstring>{L"Group 0 (64 logical processors)", L"Group 1 (64 logical processors)"}));
        EXPECT_EQ(ComboShown(picker, IDC_PROCESSOR_GROUP), L"Group 0 (64 logical processors)");
        // Removes the ticks that come from the seeded mask, so that what is ticked from here on is
        // the whole selection.
        SendClick(picker, IDC_CLEAR_SELECTION);
        if (c.groupZero)
            SendClick(picker, IDC_CPU0);
        ASSERT_TRUE(PostComboChoice(picker, IDC_PROCESSOR_GROUP, L"Group 1 (64 logical processors)"));
        // The choice was posted, and both groups share the same check boxes. Until the first box
        // is relabelled to CPU 64, the first processor of group 1, the next click would still go
        // to group 0.
        ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return DlgItemText(picker, IDC_CPU0) == L"CPU 64"; }))
            << "group 1's page";
        // The second box on this page is CPU 65, which is bit 1 of group 1 and gives the mask 2.
        SendClick(picker, IDC_CPU0 + 1);
        PostClick(picker, IDOK);
        // The picker's OK was posted too. The main dialog's OK must wait until the pairs have
        // reached the field, or it would store the text from before.
        ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return DlgItemText(m_dialog, IDC_EDIT_AFFINITY) == c.pairs; }))
            << testing::PrintToString(DlgItemText(m_dialog, IDC_EDIT_AFFINITY));
        ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
        EXPECT_EQ(GetStringValue(L"PrioritizedGroupAffinity"), c.pairs);
        EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(c.storedMask));

        Open(onTwoGroups);
        EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_AFFINITY), c.pairs) << "the pairs read back";
        EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
    }
}

// This machine has one group: the field and what "OK" stores are the mask
// alone, as they always were, unless the pairs are stored already; then
// they are kept in step with the mask, whose group 0 part the field shows.
TEST_F(SettingsDialogTest, OneGroupStoresTheMaskAloneUnlessPairsAreStored)
{
    // Opened without a simulated chip, so the dialog sees the processors of the machine the test
    // runs on.
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"3");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x3));
    EXPECT_EQ(GetRawValue(L"PrioritizedGroupAffinity"), std::nullopt) << "no new value on a machine of one group";

    // The stored mask is 3 at this point and the pair says 2. The field then shows 2, so the pairs
    // win over the mask when both exist. The short form is accepted on reading and written back
    // with 16 digits.
    SetStringValue(L"PrioritizedGroupAffinity", L"0:2");
    Open();
    EXPECT_EQ(DlgItemText(m_dialog, IDC_EDIT_AFFINITY), L"0000000000000002") << "the stored pairs, as a mask";
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"1");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0x1));
    EXPECT_EQ(GetStringValue(L"PrioritizedGroupAffinity"), L"0:0000000000000001");
}

// Pairs that cannot be read store nothing, and say why (on a machine of
// several groups: on one group the field reads as a mask).
TEST_F(SettingsDialogTest, AffinityPairsThatCannotBeReadStoreNothing)
{
    SetQwordValue(L"PriotizedAffinity", 0xF0);
    Open(L"settings -chip \"128 threads in two groups\"");
    // Each part could be read on its own. The fault is the second mention of group 0, which is why
    // the message names part 2.
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"0:ff;0:1");
    // A valid edit of another field, to show that it is held back together with the refused pairs.
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_THREAD_COUNT, L"7");
    PostClick(m_dialog, IDOK);
    MessageBoxSeen box = WaitForMessageBox(m_dialog);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"The prioritized CPU affinity must be GROUP:MASK pairs separated by ';' "
                        L"(\"0:00000000000000ff;1:000000000000ff00\"): part 2 (\"0:1\"): group 0 is named twice. "
                        L"Nothing was stored: correct the field or choose the processors with \"...\".");
    ASSERT_TRUE(AnswerMessageBox(box.window, IDOK));
    // Read after the box has gone. The dialog is still open then, and so the test has to end it
    // with Cancel.
    EXPECT_EQ(GetRawValue(L"PriotizedAffinity"), QwordValue(0xF0));
    EXPECT_EQ(GetRawValue(L"ThreadCount"), std::nullopt);
    EXPECT_EQ(GetRawValue(L"PrioritizedGroupAffinity"), std::nullopt);
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogTest, TracesWhatItReadsAndStores)
{
    // Has to run before the dialog opens, because the first expected line is written while the
    // dialog is being initialized.
    DebugCapture capture;
    ASSERT_TRUE(capture.Started());
    // NUMA is stored as on and DLM is not stored at all, so the two state lines must differ.
    SetDwordValue(L"ApplyNUMAFix", 1);
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"0xFF");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_THREAD_COUNT, L"4");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_REFRESH_RATE, L"250");
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    // Compared in order and without gaps. The mask typed as 0xFF is traced as ff, in the form it
    // was read and not as typed.
    const std::vector<std::string> expected = {
        "WM_INITDIALOG",
        "DLM is DISABLED",
        "NUMA fix is ENABLED",
        "Storing new prioritized affinity of ff",
        "Storing new prioritized thread count of 4",
        "Storing new refresh rate 250",
        "WM_DESTROY main dialog",
    };
    // The lines reach the capture independently of the host's exit, so their number is waited for.
    // The process id is still available because m_host is kept until the next Open or TearDown.
    ASSERT_TRUE(capture.WaitForCount(expected.size(), m_host->ProcessId()));
    // The engine object that supplied the processor count may add its own
    // teardown lines at exit; the dialog's come first.
    std::vector<std::string> texts = capture.Texts(m_host->ProcessId());
    // Cuts off what follows the dialog's lines. The wait above guarantees that there are enough,
    // so this never pads the list with empty strings.
    texts.resize(expected.size());
    EXPECT_EQ(texts, expected);
}

// The link's text comes back with its anchor markup, so these comparisons also pin down which
// words can be clicked.
TEST_F(SettingsDialogTest, VersionLinkShowsTheVersionOrTheUpdateOffer)
{
    Open();
    EXPECT_EQ(DlgItemText(m_dialog, IDC_SYSLINK_VISIT_NORWYN), L"Current version: 0.0.6.8 <a>norwyn.example</a>");
    // This fixture registers no service, and the dialog then shows the stopped state.
    EXPECT_EQ(DlgItemText(m_dialog, IDC_SYSLINK_SERVICE_STATE), L"Service stopped. <a>START</a>");
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));

    Open(L"settings -update-available");
    EXPECT_EQ(DlgItemText(m_dialog, IDC_SYSLINK_VISIT_NORWYN), L"A product update is available! <a>Click here to update now</a>");
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

// Asks the system directly, so that the state the dialog shows can be checked against the real
// one.
DWORD ServiceState() { return QueryServiceStateOf(L"velmosvc"); }

// The same dialog with a service registered as velmosvc: the stand-in
// service of tools/ (runs until asked to stop, or holds a start or a stop
// until the test lets it go on), or a program that is missing.
class SettingsDialogServiceTest : public SettingsDialogTest {
protected:
    void TearDown() override
    {
        // Runs first to end the host. Windows removes a deleted service only when it has stopped
        // and every handle to it is closed, and the dialog's process may hold one.
        SettingsDialogTest::TearDown();
        // The next test registers the name again.
        m_service.reset();
        EXPECT_TRUE(WaitUntilServiceGone(L"velmosvc", 15000));
    }

    // Needs the name to be free, which TearDown of the test before has waited for.
    void Register(const std::wstring& command)
    {
        m_service = std::make_unique<CTestService>(L"velmosvc", command);
        ASSERT_TRUE(m_service->Registered()) << "CreateService failed with " << GetLastError();
    }

    void RegisterStandIn(const std::wstring& behaviour = L"run") { Register(StandInCommand(behaviour)); }

    void StartStandIn() { ASSERT_TRUE(m_service->Start()); }

    // Checks the display once, with a separate expectation for each control so that a failure
    // names it. It does not wait, so the display has to have settled before. Both links, OK and
    // Cancel must stay usable in either state.
    void ExpectLocked(bool locked)
    {
        for (int id : kLockedControls)
            EXPECT_EQ(IsEnabled(m_dialog, id), !locked) << "control " << id;
        for (int id : {IDC_SYSLINK_SERVICE_STATE, IDC_SYSLINK_VISIT_NORWYN, IDOK, IDCANCEL})
            EXPECT_TRUE(IsEnabled(m_dialog, id)) << "control " << id;
        EXPECT_EQ(ShowsServiceRunning(), locked);
        EXPECT_EQ(DlgItemText(m_dialog, IDC_SYSLINK_SERVICE_STATE),
                  locked ? L"Service running. <a>STOP</a>" : L"Service stopped. <a>START</a>");
    }

    // While a start or stop is under way the link says so and offers
    // nothing, and the fields are locked; the note shows whether the
    // service ran when it was asked.
    bool ShowsUnderWay(const wchar_t* linkText, bool ran) const
    {
        // The note is checked apart from the locks, because the fields are locked in both cases:
        // during a stop the note is visible, during a start it is hidden.
        if (DlgItemText(m_dialog, IDC_SYSLINK_SERVICE_STATE) != linkText || ShowsServiceRunning() != ran)
            return false;
        for (int id : kLockedControls) {
            if (IsEnabled(m_dialog, id))
                return false;
        }
        return true;
    }

    // Asks the dialog again and again until `done` holds: true when it
    // answered every time within AnswerDeadline(), and `done` came in time.
    bool AnswersUntil(const std::function<bool()>& done, DWORD milliseconds = 60000) const
    {
        bool answered = true;
        const bool ended = WaitUntil(milliseconds, [&] {
            DWORD_PTR result = 0;
            // A return of 0 means that the dialog's thread did not process the message in time.
            // WM_NULL has no effect, so the question can be repeated without disturbing the
            // dialog.
            answered = SendMessageTimeoutW(m_dialog, WM_NULL, 0, 0, SMTO_NORMAL, AnswerDeadline(), &result) != 0;
            // A missed answer also ends the wait, so that the failure is reported at once and not
            // after the whole time. The wait then counts as ended, but answered is false, and so
            // is the result.
            return !answered || done();
        });
        return ended && answered;
    }

    std::unique_ptr<CTestService> m_service;
};

TEST_F(SettingsDialogServiceTest, RunningServiceLocksTheFieldsAndStopUnlocksThem)
{
    RegisterStandIn();
    StartStandIn();
    SetDwordValue(L"ThreadCount", 3);
    Open(L"settings", true);
    ExpectLocked(true);
    EXPECT_EQ(DlgItemText(m_dialog, IDC_STATIC_STOP_SERVICE), L"Service must be stopped to adjust settings.");

    PostLinkActivation(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_STOPPED; }))
        << "STOP did not stop the service";
    // The service has stopped before the dialog learns of it, so the display needs a wait of its
    // own.
    ASSERT_TRUE(WaitUntil(5000, [&] { return !ShowsServiceRunning(); })) << "the next poll shows the new state";
    ExpectLocked(false);
    EXPECT_EQ(GetRawValue(L"EnableDLM"), std::nullopt) << "STOP stores nothing";

    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogServiceTest, OkStoresTheLockedFieldsToo)
{
    RegisterStandIn();
    StartStandIn();
    SetDwordValue(L"ThreadCount", 3);
    Open(L"settings", true);
    // Disabled controls still hold their texts, so OK stores them as usual: the seeded 3 and the
    // defaults for the rest. The service is neither stopped nor restarted by this.
    ASSERT_EQ(Close(IDOK), static_cast<DWORD>(IDOK));
    EXPECT_EQ(GetRawValue(L"ThreadCount"), DwordValue(3));
    EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(500));
    EXPECT_EQ(GetStringValue(L"Inclusions"), L"*");
    EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(SettingsDialogServiceTest, StartStoresTheFieldsThenStartsTheService)
{
    RegisterStandIn();
    Open();
    ExpectLocked(false);
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_THREAD_COUNT, L"5");
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_EXCLUDE, L"idle.exe");
    PostLinkActivation(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_RUNNING; }))
        << "START did not start the service";
    // No wait is needed here: the fields are stored before the start is asked for, so the values
    // exist by the time the service runs.
    EXPECT_EQ(GetRawValue(L"ThreadCount"), DwordValue(5));
    EXPECT_EQ(GetStringValue(L"Exclusions"), L"idle.exe");
    ASSERT_TRUE(WaitUntil(8000, [&] { return ShowsServiceRunning(); })) << "the next poll shows the new state";
    ExpectLocked(true);
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogServiceTest, StartWithAnAffinityThatIsNoMaskStoresAndStartsNothing)
{
    RegisterStandIn();
    Open();
    SetDlgItemTextRemote(m_dialog, IDC_EDIT_AFFINITY, L"xyz");
    PostLinkActivation(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    // START goes through the same check of the field as OK, with the same warning, and stops
    // there: the service is never asked to start.
    ExpectAffinityRefused(m_dialog);
    EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(GetRawValue(L"RefreshRate"), std::nullopt);
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

TEST_F(SettingsDialogServiceTest, StartThatFailsSaysSo)
{
    // A service can be registered with a path that does not exist; the error comes only when it is
    // started.
    Register(L"C:\\nowhere\\velmosvc.exe");
    Open();
    PostLinkActivation(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    MessageBoxSeen box = WaitForMessageBox(m_dialog);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"Velmorin service could not start.");
    // Read while the box is still open, so the defaults must have been written before the start
    // failed.
    EXPECT_EQ(GetRawValue(L"RefreshRate"), DwordValue(500)) << "the fields were stored before the start";
    ASSERT_TRUE(AnswerMessageBox(box.window, IDOK));
    ExpectLocked(false);
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

// The service takes longer to stop than the dialog waits: the dialog
// answers all the while, says that the stop is under way, and then that the
// service could not stop.
TEST_F(SettingsDialogServiceTest, StopUnderWayLeavesTheDialogAnswering)
{
    RegisterStandIn(L"held-stop");
    StartStandIn();
    Open(L"settings", true);
    PostLinkActivation(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_STOP_PENDING; }))
        << "STOP did not ask the service to stop";
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ShowsUnderWay(L"Service stopping...", true); }));
    // Repeats the question until the failure box appears, so the dialog's answers are tested over
    // the whole of its wait for the stop. The owner argument keeps the search from finding the
    // dialog itself, which has the same title.
    EXPECT_TRUE(AnswersUntil([&] { return FindDialog(0, m_host->ProcessId(), L"Velmorin", m_dialog) != nullptr; }))
        << "the dialog did not answer in time during the stop";
    MessageBoxSeen seen = WaitForMessageBox(m_dialog);
    ASSERT_NE(seen.window, nullptr);
    EXPECT_EQ(seen.text, L"Velmorin service could not stop.");
    ASSERT_TRUE(AnswerMessageBox(seen.window, IDOK));

    // The stop completes after the dialog has given up on it. The regular poll still has to notice
    // and unlock the fields.
    m_service->Proceed();
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_STOPPED; }));
    ASSERT_TRUE(WaitUntil(8000, [&] { return ShowsState(false); })) << "the next poll shows the new state";
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

// The dialog looks at the service every few seconds. A look that finds the
// state unchanged leaves the link as it is: a click or a key on the link
// that it comes between still counts.
TEST_F(SettingsDialogServiceTest, StatePollBetweenPressAndReleaseKeepsTheClick)
{
    RegisterStandIn();
    Open();
    HWND link = GetDlgItem(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    // Gives the link its focus state by message, so that it takes the Return key below as an
    // activation.
    SendMessageW(link, WM_SETFOCUS, 0, 0);
    // Sending the timer message runs a poll to its end right here, between focus and key, without
    // waiting for the timer to fire.
    SendMessageW(m_dialog, WM_TIMER, IDT_DIALOG_SERVICE_STATE, 0);
    PostMessageW(link, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_RUNNING; }))
        << "the link's START was lost to the poll";
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}

// A start that stays pending until the test lets it go on: the dialog
// answers meanwhile and shows the running service once the start is done.
TEST_F(SettingsDialogServiceTest, StartUnderWayLeavesTheDialogAnswering)
{
    RegisterStandIn(L"held-start");
    Open();
    PostLinkActivation(m_dialog, IDC_SYSLINK_SERVICE_STATE);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_START_PENDING; }))
        << "START did not start the service";
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ShowsUnderWay(L"Service starting...", false); }));
    const ULONGLONG pending = GetTickCount64();
    // Goes on for at least three seconds while the start is pending, to give the regular poll time
    // to come round before the display is checked again.
    EXPECT_TRUE(AnswersUntil([&] { return GetTickCount64() - pending >= 3000; }))
        << "the dialog did not answer in time during the start";
    EXPECT_TRUE(ShowsUnderWay(L"Service starting...", false)) << "the poll wrote over the start under way";

    m_service->Proceed();
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return ServiceState() == SERVICE_RUNNING; }));
    // Asks and waits at once, so the dialog must also keep answering while it goes from the
    // pending to the running state.
    EXPECT_TRUE(AnswersUntil([&] { return ShowsState(true); })) << "the running service is not shown";
    EXPECT_EQ(Close(IDCANCEL), static_cast<DWORD>(IDCANCEL));
}
} // namespace
