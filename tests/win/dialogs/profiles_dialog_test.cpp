// The profiles dialog in this process, on a thread of its own as the tray
// menu runs it, against the real registry: the list as stored, a profile
// added, edited with a preset of the CPU picker and removed, and refusals
// that store nothing; every outcome read back from the registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <sddl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/product.h"
#include "common/win32/profile_store.h"
#include "common/win32/unique_handle.h"
#include "tests/win/dialogs/dialog_driver.h"
#include "tests/win/dialogs/settings_registry.h"
#include "tools/chip_standin.h"
#include "tray/logic/affinity_field.h"
#include "tray/profiles_dialog.h"
#include "tray/res/resource.h"

namespace {

// Runs the profiles dialog on its own thread and drives it from the test thread with window
// messages, then compares what it shows with what the registry holds. A test stores its profiles,
// calls Open(), which fills the dialog and list handles the other helpers work on, goes through
// edit dialogs and message boxes, and ends with Close(). Clicks that lead to a modal window are
// posted, because a sent one would not return while that window is open. The tests share one
// settings key under HKEY_LOCAL_MACHINE, deleted before and after each of them, so they cannot run
// side by side.
constexpr const char* kDualDieChip = "dual-die, 96 MB stacked cache";
constexpr const wchar_t* kAddTitle = L"Add profile";
constexpr const wchar_t* kEditTitle = L"Edit profile";
constexpr const wchar_t* kPickerWindowTitle = L"Select CPU affinity";
constexpr const wchar_t* kLargestCacheWords =
    L"16 logical processors: 8 cores, both threads of each, all on the 96 MB cache";

using ListedRows = std::vector<std::vector<std::wstring>>;

// Relative to the settings key: "Game" gives "Profiles\Game". SetAccessList() puts the path of the
// settings key in front itself, so a full path must not be passed there.
std::wstring ProfileKey(const wchar_t* name) { return std::wstring(L"Profiles\\") + name; }

// A profile's values as another program reads them; absent ones as nullopt.
struct StoredProfile {
    // An empty string and an absent value differ here: a profile stored without exclusions is
    // expected to read back as L"", not as nullopt.
    std::optional<std::wstring> inclusions, exclusions;
    // A mask or thread count of 0 is expected to be absent, while a cleared keepOthersOff is
    // expected as a stored DWORD 0. The mask is compared as a QWORD, the other two as DWORDs.
    std::optional<RawValue> mask, threads, keepOthersOff;
    // The defaulted comparison takes in a member added later by itself; Stored() and PrintTo()
    // have to be extended by hand.
    bool operator==(const StoredProfile&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoredProfile. Without it a failed comparison would print the object's bytes.
void PrintTo(const StoredProfile& p, std::ostream* out)
{
    *out << testing::PrintToString(p.inclusions) << ' ' << testing::PrintToString(p.exclusions) << " mask "
         << testing::PrintToString(p.mask) << " threads " << testing::PrintToString(p.threads) << " keep "
         << testing::PrintToString(p.keepOthersOff);
}

StoredProfile Stored(const wchar_t* name)
{
    const std::wstring key = ProfileKey(name);
    // The initializers follow the member order of StoredProfile. The three raw values share one
    // type, so swapping two of them would still compile. The value names must be spelled exactly
    // as they are stored.
    return StoredProfile{GetStringValue(L"Inclusions", key), GetStringValue(L"Exclusions", key),
                         GetRawValue(L"PriotizedAffinity", key), GetRawValue(L"ThreadCount", key),
                         GetRawValue(L"KeepOthersOff", key)};
}

// Returns void because ASSERT_TRUE needs that. The braces in the tests list name, inclusions,
// exclusions, mask, thread count and the keep-others-off flag, in that order.
void StoreProfile(const ProfileSettings& profile) { ASSERT_TRUE(WriteProfile(HKEY_LOCAL_MACHINE, profile)); }

class ProfilesDialogTest : public testing::Test {
protected:
    // Also clears what a run that ended before its TearDown() left behind.
    void SetUp() override { DeleteSettingsKey(); }
    void TearDown() override
    {
        // Goes first, so that the dialog's thread object is destroyed while the settings key still
        // exists. This matters when a failed ASSERT left the test before Close().
        m_thread.reset();
        DeleteSettingsKey();
        // A profile left here would turn up in the next test's list and shift its row numbers, so
        // the leftover is reported where it arises.
        EXPECT_FALSE(HasSubkey(L"Profiles")) << "the settings key could not be deleted for the next test";
    }

    void Open()
    {
        m_thread = std::make_unique<ModalDialogThread>([] { return static_cast<INT_PTR>(ProfilesDialogThread(nullptr)); });
        m_dialog = m_thread->WaitForWindow(kProfilesDialogTitle);
        ASSERT_NE(m_dialog, nullptr) << "the profiles dialog did not open";
        m_list = GetDlgItem(m_dialog, IDC_PROFILE_LIST);
    }

    void Close()
    {
        // Posted, so that a dialog that does not react is reported by the deadline of Join()
        // instead of blocking the test thread in a send.
        PostClick(m_dialog, IDCANCEL);
        INT_PTR result = -1;
        EXPECT_TRUE(m_thread->Join(result)) << "the profiles dialog did not end";
    }

    // Clicks a button of the list that opens an edit dialog, and waits for it.
    HWND OpenEditor(int button, const wchar_t* title)
    {
        // The edit dialog runs its own message loop inside the handling of this click. A sent
        // click would return only after the editor had closed, and nobody would be left to drive
        // it.
        PostClick(m_dialog, button);
        return m_thread->WaitForWindow(title);
    }

    // "OK" in the edit dialog, which stores and closes.
    bool Confirm(HWND editor)
    {
        PostClick(editor, IDOK);
        // The handle stops being a window once the editor is destroyed. If OK is refused instead,
        // the message box keeps the editor alive and this gives false at the deadline.
        return WaitUntil(kDialogWaitMs, [&] { return !IsWindow(editor); });
    }

    // "OK" refused: the reason is shown and answered, and the edit dialog,
    // done with the click, stays open.
    std::wstring Refusal(HWND editor)
    {
        PostClick(editor, IDOK);
        MessageBoxSeen box = WaitForMessageBox(editor);
        // The placeholder fails the caller's text comparison with a readable message and keeps a
        // null handle out of AnswerMessageBox().
        if (!box.window)
            return L"(no message box)";
        // This IDOK is the button of the box, not the editor's "OK" clicked above.
        EXPECT_TRUE(AnswerMessageBox(box.window, IDOK));
        // WM_NULL does nothing, but the send returns only when the editor's thread takes messages
        // again, after the box has gone. Without it the visibility below could be tested while the
        // click was still being handled.
        SendMessageW(editor, WM_NULL, 0, 0);
        EXPECT_TRUE(IsWindowVisible(editor)) << "the edit dialog closed";
        return box.text;
    }

    // The texts come back through pointers, which works because the dialog runs in this process.
    ListedRows ShownRows() const { return ListViewRows(m_list); }

    // A row chosen as a click on it would: the dialog hears of the change.
    void Choose(int row) const
    {
        LVITEMW state = {};
        // The mask names the bits to change and the state gives their new values; a bit missing
        // from the mask would be left as it was.
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        // Sent, not posted: the structure lives on this stack and must stay valid until the list
        // has read it. The row travels as the item index, where -1 would address all items.
        SendMessageW(m_list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
        ASSERT_EQ(ListViewSelectedRow(m_list), row);
    }

    std::unique_ptr<ModalDialogThread> m_thread;
    HWND m_dialog = nullptr;
    HWND m_list = nullptr;
};

// The names differ in case on purpose. Compared by code unit, "Game" (G is 0x47) would come before
// "encoder" (e is 0x65); the expected order is the one that ignores case.
TEST_F(ProfilesDialogTest, ListsTheStoredProfilesByNameInTheMachinesWords)
{
    ChipStandIn chip(kDualDieChip);
    ASSERT_TRUE(chip.Active());
    StoreProfile({L"encoder", L"enc.exe;x264*.exe", L"", 0, 0, false});
    // 0xFFFF has its 16 low bits set, which gives the words of kLargestCacheWords. The zeros of
    // the profile above are shown as the main settings' words instead.
    StoreProfile({L"Game", L"game*.exe", L"launcher.exe", 0xFFFF, 8, true});
    Open();
    EXPECT_EQ(ListViewColumnTitles(m_list),
              (std::vector<std::wstring>{L"Name", L"Programs", L"Processors", L"Threads", L"Keep others off"}));
    EXPECT_EQ(ShownRows(),
              (ListedRows{{L"encoder", L"enc.exe;x264*.exe", L"main settings' processors", L"main settings'", L"no"},
                    {L"Game", L"game*.exe (exclude: launcher.exe)", kLargestCacheWords, L"8", L"yes"}}));
    EXPECT_EQ(ListViewSelectedRow(m_list), 0) << "the first profile is chosen";
    EXPECT_TRUE(IsEnabled(m_dialog, IDC_PROFILE_EDIT));
    EXPECT_TRUE(IsEnabled(m_dialog, IDC_PROFILE_REMOVE));
    Close();
}

// No column narrower than its title or its longest text with the margins
// the list draws them with, and on this machine's fonts the whole rows of a
// dual-die chip fit the list without scrolling.
TEST_F(ProfilesDialogTest, EveryTextShowsWhole)
{
    // In pixels, added to the bare text width: a text 100 pixels wide needs a column of at least
    // 112.
    constexpr int kMargins = 12;
    ChipStandIn chip(kDualDieChip);
    ASSERT_TRUE(chip.Active());
    // 0xFFFF0000 selects processors 16 to 31 and so gives a long processor text, while the other
    // profile's zeros give the main settings' words. The columns have to hold both sorts.
    StoreProfile({L"Encoder", L"ffmpeg.exe;x264*.exe", L"", 0xFFFF0000, 8, false});
    StoreProfile({L"Game", L"game*.exe", L"launcher.exe", 0, 0, true});
    Open();
    // The list measures the text in its own font and leaves out any padding, hence the margins
    // added by the comparisons.
    const auto width = [&](const std::wstring& text) {
        return static_cast<int>(SendMessageW(m_list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
    };
    const std::vector<std::wstring> titles = ListViewColumnTitles(m_list);
    const ListedRows rows = ShownRows();
    int total = 0;
    for (std::size_t column = 0; column < titles.size(); ++column) {
        SCOPED_TRACE(testing::PrintToString(titles[column]));
        const int shown = static_cast<int>(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, column, 0));
        EXPECT_GE(shown, width(titles[column]) + kMargins);
        // Indexing by column relies on a row holding as many texts as there are titles.
        for (const std::vector<std::wstring>& row : rows)
            EXPECT_GE(shown, width(row[column]) + kMargins) << testing::PrintToString(row[column]);
        total += shown;
    }
    RECT client = {};
    GetClientRect(m_list, &client);
    // A client rectangle starts at 0, so its right edge is the width. Columns that fill it exactly
    // still fit.
    EXPECT_LE(total, client.right) << "the list scrolls sideways";
    Close();
}

// SetUp() has deleted the key, so there is no row to choose, and Edit and Remove have nothing to
// act on.
TEST_F(ProfilesDialogTest, WithoutProfilesOnlyAddIsOffered)
{
    Open();
    EXPECT_EQ(ShownRows(), ListedRows{});
    EXPECT_TRUE(IsEnabled(m_dialog, IDC_PROFILE_ADD));
    EXPECT_FALSE(IsEnabled(m_dialog, IDC_PROFILE_EDIT));
    EXPECT_FALSE(IsEnabled(m_dialog, IDC_PROFILE_REMOVE));
    Close();
    EXPECT_FALSE(HasSubkey(L"Profiles")) << "opening and closing stores nothing";
}

TEST_F(ProfilesDialogTest, AddStoresEveryValueAndListsTheProfile)
{
    StoreProfile({L"Encoder", L"enc.exe", L"", 0, 0, false});
    Open();
    HWND editor = OpenEditor(IDC_PROFILE_ADD, kAddTitle);
    ASSERT_NE(editor, nullptr) << "Add opens no edit dialog";
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_NAME), L"");
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_PROCESSORS), L"Blank: the main settings' processors.");
    SetDlgItemTextRemote(editor, IDC_PROFILE_NAME, L"Game");
    // The u with diaeresis lies outside ASCII, so a conversion that loses characters on the way
    // from the field to the registry would show in the stored value.
    SetDlgItemTextRemote(editor, IDC_PROFILE_INCLUDE, L"game*.exe;\u00fcber.exe");
    SetDlgItemTextRemote(editor, IDC_PROFILE_EXCLUDE, L"launcher.exe");
    // Typed with a prefix and without leading zeros, yet expected as the QWORD 1: the field takes
    // more spellings than the 16 digits it shows for a stored mask.
    SetDlgItemTextRemote(editor, IDC_PROFILE_AFFINITY, L"0x1");
    SetDlgItemTextRemote(editor, IDC_PROFILE_THREAD_COUNT, L"2");
    // Ticking a box opens no modal window, so the click can be sent. When it returns the box is
    // ticked, before "OK" is posted.
    SendClick(editor, IDC_PROFILE_KEEP_OTHERS_OFF);
    ASSERT_TRUE(Confirm(editor)) << "OK did not close the edit dialog";

    EXPECT_EQ(Stored(L"Game"), (StoredProfile{L"game*.exe;\u00fcber.exe", L"launcher.exe", QwordValue(0x1),
                                              DwordValue(2), DwordValue(1)}));
    EXPECT_EQ(Stored(L"Encoder"), (StoredProfile{L"enc.exe", L"", std::nullopt, std::nullopt, DwordValue(0)}))
        << "the other profile is left alone";
    // Read again after the editor has closed. "Game" sorts after "Encoder", so the new profile is
    // row 1.
    const ListedRows rows = ShownRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], L"Game");
    EXPECT_EQ(rows[1][3], L"2");
    EXPECT_EQ(ListViewSelectedRow(m_list), 1) << "the new profile is chosen";
    Close();
}

TEST_F(ProfilesDialogTest, BlankMaskAndCountAreStoredAsAbsent)
{
    StoreProfile({L"Game", L"game.exe", L"", 0x3, 4, true});
    Open();
    // The only profile is row 0, which is chosen when the dialog opens, so Edit needs no Choose()
    // before it.
    HWND editor = OpenEditor(IDC_PROFILE_EDIT, kEditTitle);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_AFFINITY), L"0000000000000003");
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_THREAD_COUNT), L"4");
    SetDlgItemTextRemote(editor, IDC_PROFILE_AFFINITY, L"");
    SetDlgItemTextRemote(editor, IDC_PROFILE_THREAD_COUNT, L"");
    // The profile was stored with the flag set, so this one click clears it.
    SendClick(editor, IDC_PROFILE_KEEP_OTHERS_OFF);
    ASSERT_TRUE(Confirm(editor));
    EXPECT_EQ(Stored(L"Game"), (StoredProfile{L"game.exe", L"", std::nullopt, std::nullopt, DwordValue(0)}));
    EXPECT_EQ(ShownRows(), (ListedRows{{L"Game", L"game.exe", L"main settings' processors", L"main settings'", L"no"}}));
    Close();
}

// The picker opened from "..." with the profile's mask, a preset chosen in it,
// and the preset's processors stored as the profile's mask.
TEST_F(ProfilesDialogTest, EditWithAPresetOfThePickerStoresItsProcessors)
{
    ChipStandIn chip(kDualDieChip);
    ASSERT_TRUE(chip.Active());
    StoreProfile({L"Encoder", L"enc.exe", L"", 0, 0, false});
    // Mask 0x1 ticks processor 0 alone. Box 15 is therefore clear when the picker opens and can
    // later show that the preset has taken effect.
    StoreProfile({L"Game", L"game*.exe", L"launcher.exe", 0x1, 6, false});
    Open();
    // Row 0 is "Encoder" and chosen at the start; without this the wrong profile would be edited.
    Choose(1);
    HWND editor = OpenEditor(IDC_PROFILE_EDIT, kEditTitle);
    ASSERT_NE(editor, nullptr) << "Edit opens no edit dialog";
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_NAME), L"Game");
    EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(editor, IDC_PROFILE_NAME), GWL_STYLE) & ES_READONLY)
        << "a profile's name is its key";
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_INCLUDE), L"game*.exe");
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_EXCLUDE), L"launcher.exe");
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_AFFINITY), L"0000000000000001");
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_THREAD_COUNT), L"6");

    PostClick(editor, IDC_PROFILE_AFFINITY_BUTTON);
    HWND picker = m_thread->WaitForWindow(kPickerWindowTitle);
    ASSERT_NE(picker, nullptr) << "\"...\" opens no picker";
    EXPECT_TRUE(IsChecked(picker, IDC_CPU0)) << "the picker shows the profile's mask";
    ASSERT_TRUE(PostComboChoice(picker, IDC_PRESET, L"Largest cache"));
    // The choice was only posted. Box 15 is the highest of mask 0xFFFF, so its tick tells that the
    // preset has been applied; an earlier "OK" could hand back the old mask.
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return IsChecked(picker, IDC_CPU0 + 15); }));
    PostClick(picker, IDOK);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return !IsWindow(picker); })) << "the picker did not close";
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_AFFINITY), L"000000000000ffff");
    EXPECT_EQ(DlgItemText(editor, IDC_PROFILE_PROCESSORS),
              std::wstring(L"The prioritized processors are ") + kLargestCacheWords + L".");
    ASSERT_TRUE(Confirm(editor));

    // The thread count of 6 was not touched in the editor and has to come through the edit
    // unchanged.
    EXPECT_EQ(Stored(L"Game"),
              (StoredProfile{L"game*.exe", L"launcher.exe", QwordValue(0xFFFF), DwordValue(6), DwordValue(0)}));
    EXPECT_EQ(ShownRows()[1], (std::vector<std::wstring>{L"Game", L"game*.exe (exclude: launcher.exe)",
                                                         kLargestCacheWords, L"6", L"no"}));
    EXPECT_EQ(ListViewSelectedRow(m_list), 1) << "the edited profile stays chosen";
    Close();
}

TEST_F(ProfilesDialogTest, RemoveAsksFirstAndRemovesOnlyOnYes)
{
    StoreProfile({L"Encoder", L"enc.exe", L"", 0, 0, false});
    StoreProfile({L"Game", L"game.exe", L"", 0x3, 2, true});
    Open();
    // Both calls expect the question to name "Encoder": it is row 0, chosen at the start, and
    // answering No leaves it chosen.
    const auto remove = [&](int answer) {
        PostClick(m_dialog, IDC_PROFILE_REMOVE);
        MessageBoxSeen box = WaitForMessageBox(m_dialog);
        ASSERT_NE(box.window, nullptr) << "Remove does not ask";
        EXPECT_EQ(box.text, L"Remove the profile \"Encoder\"?\n\nThe programs it matches are then managed by the "
                            L"next profile that matches them, or by the main settings.");
        ASSERT_TRUE(AnswerMessageBox(box.window, answer));
        // The box has gone by now, but the click on Remove may still be deleting the key and
        // refilling the list. This send returns once the dialog's thread takes messages again, so
        // the checks after it see the final state.
        SendMessageW(m_dialog, WM_NULL, 0, 0);
    };
    remove(IDNO);
    EXPECT_TRUE(HasSubkey(ProfileKey(L"Encoder"))) << "No removes nothing";
    EXPECT_EQ(ShownRows().size(), 2u);

    remove(IDYES);
    EXPECT_FALSE(HasSubkey(ProfileKey(L"Encoder")));
    // Checks that removing one profile leaves its neighbour's values as they were.
    EXPECT_EQ(Stored(L"Game"), (StoredProfile{L"game.exe", L"", QwordValue(0x3), DwordValue(2), DwordValue(1)}));
    const ListedRows rows = ShownRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], L"Game");
    // "Game" was row 1 and moves up to row 0.
    EXPECT_EQ(ListViewSelectedRow(m_list), 0) << "the next profile is chosen";
    Close();
}

// Each refusal: the reason in a box, the edit dialog still open, and the
// registry as it was; Cancel then stores nothing either.
TEST_F(ProfilesDialogTest, RefusedFieldsStoreNothing)
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    const std::uint64_t active = info.dwActiveProcessorMask;
    // With all 64 bits active the complement would be 0, which means no mask and is not refused.
    ASSERT_NE(active, ~std::uint64_t{0}) << "a mask beyond this machine's processors is needed";
    // With 8 processors active the mask is 0xFF and its complement 0xFFFFFFFFFFFFFF00, which names
    // none of them.
    const std::wstring beyond = FormatAffinityMask(~active);
    struct Case {
        const wchar_t* what;
        int field;
        std::wstring text;
        std::wstring reason;
    };
    // A case spoils one field. "GAME" differs from the stored "Game" in case alone and the answer
    // quotes the stored spelling; 0 and 65536 lie just outside the range of 1 to 65535.
    const std::vector<Case> cases = {
        {L"a bad pattern list", IDC_PROFILE_INCLUDE, L";;",
         L"the inclusion list holds no pattern: the profile would match no program"},
        {L"a name that is a profile's", IDC_PROFILE_NAME, L"GAME", L"a profile named \"Game\" exists already"},
        {L"a mask of no processor here", IDC_PROFILE_AFFINITY, beyond,
         L"the CPU affinity names no processor of this machine"},
        {L"a thread count of 0", IDC_PROFILE_THREAD_COUNT, L"0",
         L"the thread count must be a number from 1 to 65535, or blank for the main settings' count"},
        {L"a thread count beyond 65535", IDC_PROFILE_THREAD_COUNT, L"65536",
         L"the thread count must be a number from 1 to 65535, or blank for the main settings' count"},
        {L"no name", IDC_PROFILE_NAME, L"", L"a profile needs a name"},
    };
    StoreProfile({L"Game", L"game.exe", L"", 0x1, 2, false});
    const StoredProfile before = Stored(L"Game");
    Open();
    HWND editor = OpenEditor(IDC_PROFILE_ADD, kAddTitle);
    ASSERT_NE(editor, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.what)));
        // The editor stays open between cases, so the last bad text is still in its field. All
        // four fields are made valid again first, which leaves the case's own field as the single
        // reason for a refusal.
        SetDlgItemTextRemote(editor, IDC_PROFILE_NAME, L"Racer");
        SetDlgItemTextRemote(editor, IDC_PROFILE_INCLUDE, L"racer.exe");
        SetDlgItemTextRemote(editor, IDC_PROFILE_AFFINITY, L"");
        SetDlgItemTextRemote(editor, IDC_PROFILE_THREAD_COUNT, L"");
        SetDlgItemTextRemote(editor, c.field, c.text);
        EXPECT_EQ(Refusal(editor), L"Nothing was stored: " + c.reason + L".");
        EXPECT_FALSE(HasSubkey(ProfileKey(L"Racer")));
        // Covers the case of the name "GAME", where storing would overwrite this profile and not
        // create "Racer".
        EXPECT_EQ(Stored(L"Game"), before);
    }
    PostClick(editor, IDCANCEL);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return !IsWindow(editor); }));
    EXPECT_FALSE(HasSubkey(ProfileKey(L"Racer"))) << "Cancel stores nothing";
    EXPECT_EQ(ShownRows().size(), 1u);
    Close();
}

// Gives a subkey of the settings key this access list.
bool SetAccessList(const std::wstring& subkey, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const std::wstring path = std::wstring(kSettingsKeyPath) + L"\\" + subkey;
    UniqueHKey key;
    // Asks for WRITE_DAC alone. The denying list of WritesDenied does not take that right away, so
    // the same function can lift the denial later.
    const bool applied = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC, key.put()) == ERROR_SUCCESS &&
                         RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    // The conversion allocates the descriptor for the caller, so it is freed whether or not the
    // key could be opened and changed.
    LocalFree(descriptor);
    return applied;
}

// Keys whose values and subkeys nobody may change while this lives (true
// from Denied() when the system enforces that); afterwards everyone may
// again, so that the settings key can be deleted.
class WritesDenied {
public:
    explicit WritesDenied(std::vector<std::wstring> subkeys) : m_subkeys(std::move(subkeys))
    {
        // The deny entry stands before the allow entry, because entries are checked in order. The
        // call stands left of &&, so a key after a failed one still gets its list.
        for (const std::wstring& subkey : m_subkeys)
            m_denied = SetAccessList(subkey, L"D:(D;;KW;;;WD)(A;;KA;;;WD)") && m_denied;
        // A list that was set need not be enforced, so each key is opened for writing as a trial.
        // Success or an error other than ERROR_ACCESS_DENIED counts as not denied.
        for (const std::wstring& subkey : m_subkeys) {
            UniqueHKey probe;
            const std::wstring path = std::wstring(kSettingsKeyPath) + L"\\" + subkey;
            m_denied = m_denied && RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, probe.put()) ==
                                       ERROR_ACCESS_DENIED;
        }
    }
    ~WritesDenied()
    {
        // Covers the keys whose list could not be set too. It uses EXPECT because ASSERT returns
        // from the function, which GoogleTest does not allow in a destructor.
        for (const std::wstring& subkey : m_subkeys)
            EXPECT_TRUE(SetAccessList(subkey, L"D:(A;;KA;;;WD)"));
    }
    // A copy would lift the denial when it is destroyed, while the original still claims it.
    WritesDenied(const WritesDenied&) = delete;
    WritesDenied& operator=(const WritesDenied&) = delete;
    bool Denied() const { return m_denied; }

private:
    std::vector<std::wstring> m_subkeys;
    // Starts true and is only ever combined with &&, so one failed key makes the whole object
    // report false.
    bool m_denied = true;
};

// The profile's key and the Profiles key refuse changes: storing and
// removing say that the tray needs administrator rights, and the registry
// stays as it was.
TEST_F(ProfilesDialogTest, ProfileKeysThatRefuseWritesAreTold)
{
    StoreProfile({L"Game", L"game.exe", L"", 0x1, 2, false});
    const StoredProfile before = Stored(L"Game");
    // Created after the profile is stored, since it blocks writes to it. As a local it ends with
    // the test body, before TearDown() has to delete the key.
    const WritesDenied denied({ProfileKey(L"Game"), L"Profiles"});
    // Skipping returns from the test body, so the access lists are still restored.
    if (!denied.Denied())
        GTEST_SKIP() << "this system does not enforce the keys' access lists";
    Open();
    HWND editor = OpenEditor(IDC_PROFILE_EDIT, kEditTitle);
    ASSERT_NE(editor, nullptr);
    SetDlgItemTextRemote(editor, IDC_PROFILE_INCLUDE, L"racer.exe");
    EXPECT_EQ(Refusal(editor), L"The profile could not be stored: access is denied. The tray program needs "
                               L"administrator rights to change the settings.");
    EXPECT_EQ(Stored(L"Game"), before);
    PostClick(editor, IDCANCEL);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return !IsWindow(editor); }));

    PostClick(m_dialog, IDC_PROFILE_REMOVE);
    MessageBoxSeen question = WaitForMessageBox(m_dialog);
    ASSERT_NE(question.window, nullptr);
    ASSERT_TRUE(AnswerMessageBox(question.window, IDYES));
    // One click leads to two boxes with the same owner. AnswerMessageBox() waits until the
    // question has gone, so this finds the report of the failure and not the question again.
    MessageBoxSeen failure = WaitForMessageBox(m_dialog);
    ASSERT_NE(failure.window, nullptr) << "the failed removal is not told";
    EXPECT_EQ(failure.text, L"The profile could not be removed: access is denied. The tray program needs "
                            L"administrator rights to change the settings.");
    ASSERT_TRUE(AnswerMessageBox(failure.window, IDOK));
    EXPECT_EQ(Stored(L"Game"), before);
    EXPECT_EQ(ShownRows().size(), 1u) << "the list shows what is stored";
    Close();
}

// A second dialog brings the first forward and ends at once.
TEST_F(ProfilesDialogTest, OnlyOneAtATime)
{
    Open();
    // Runs the same function on another thread while the first dialog is open. Its end within the
    // deadline is what counts; the result is not compared.
    ModalDialogThread second([] { return static_cast<INT_PTR>(ProfilesDialogThread(nullptr)); });
    INT_PTR result = -1;
    EXPECT_TRUE(second.Join(result)) << "the second dialog stays";
    EXPECT_TRUE(IsWindowVisible(m_dialog));
    Close();
}

} // namespace
