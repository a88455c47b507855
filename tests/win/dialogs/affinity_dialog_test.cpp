/*
 * Tests the CPU affinity picker through its real window, once for a single 64-bit mask and once
 * for a selection over several processor groups. A fixture opens the dialog modally on a second
 * thread and hands it the address of a fixture member; the test thread then clicks, chooses and
 * reads through window messages. Result() joins the dialog thread, and only then does a test read
 * what the picker wrote into that member. Tests that depend on a particular machine put a
 * ChipStandIn or a replaced function pointer in place before opening, because the picker reads the
 * processors as it opens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/win32/processor_topology.h"
#include "tests/win/dialogs/dialog_driver.h"
#include "tools/chip_standin.h"
#include "tray/affinity_dialog.h"
#include "tray/res/resource.h"

namespace {
// WaitForWindow compares this with the whole window title, so it has to equal the dialog's caption
// exactly.
constexpr const wchar_t* kPickerTitle = L"Select CPU affinity";

// GetSystemInfo counts the processors of one group, and the cap keeps the count within the
// picker's 64 boxes. The explicit DWORD makes both arguments of std::min one type.
int PickerProcessors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int>(std::min<DWORD>(info.dwNumberOfProcessors, 64));
}

// One bit per existing processor, from bit 0 up: 8 processors give (1 << 8) - 1 = 0xFF. The full
// mask is a case of its own because shifting a 64-bit value by 64 is undefined.
std::uint64_t ExistingMask()
{
    return PickerProcessors() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << PickerProcessors()) - 1;
}

// A picker run modally on its own thread, with the caller's variable.
class PickerTestBase : public testing::Test {
protected:
    // A picker still open after a failure ends before the caller's
    // variable, a member of the test, goes.
    void TearDown() override { m_thread.reset(); }

    // The procedure receives `variable` as the lParam of WM_INITDIALOG and writes its answer
    // through it, so the variable has to outlive the dialog thread.
    void OpenPicker(DLGPROC proc, void* variable)
    {
        // When a test opens several pickers, the new thread starts before this assignment destroys
        // the old object, so the old picker should have been joined with Result() first. The
        // captures are by value because the thread goes on after OpenPicker has returned.
        m_thread = std::make_unique<ModalDialogThread>([proc, variable] {
            return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CPU_AFFINITY), nullptr, proc,
                                   reinterpret_cast<LPARAM>(variable));
        });
        m_dialog = m_thread->WaitForWindow(kPickerTitle);
        ASSERT_NE(m_dialog, nullptr) << "the picker did not open";
    }

    // Waits for the dialog to end and gives the value it ended with, 1 or 0 in these tests. A
    // picker that does not end leaves -1, so the caller's comparison fails as well.
    INT_PTR Result()
    {
        INT_PTR result = -1;
        EXPECT_TRUE(m_thread->Join(result)) << "the picker did not end";
        return result;
    }

    std::unique_ptr<ModalDialogThread> m_thread;
    // Belongs to the latest picker and is stale once that dialog has ended, until the next
    // OpenPicker.
    HWND m_dialog = nullptr;
};

// The picker of one mask.
class AffinityDialogTest : public PickerTestBase {
protected:
    // The mask is stored before the thread starts, since the picker reads it through the pointer
    // while opening.
    void Open(std::uint64_t mask)
    {
        m_mask = mask;
        OpenPicker(AffinityDlgProc, &m_mask);
    }

    // Bit i is the box with the id IDC_CPU0 + i, which needs 64 consecutive ids. Disabled boxes
    // count too: boxes 0 and 63 checked give 0x8000000000000001 on a machine of any size.
    std::uint64_t CheckedBoxes() const
    {
        std::uint64_t mask = 0;
        for (int i = 0; i < 64; ++i) {
            if (IsChecked(m_dialog, IDC_CPU0 + i))
                mask |= std::uint64_t{1} << i;
        }
        return mask;
    }

    // Cancel, answering "Save changes?" with `answer` when it is asked.
    void CancelAnswering(int answer)
    {
        // Posted, not sent: the click brings up a modal question, and a sent click would not
        // return until that question is answered, which is this thread's job.
        PostClick(m_dialog, IDCANCEL);
        MessageBoxSeen box = WaitForMessageBox(m_dialog);
        ASSERT_NE(box.window, nullptr) << "no \"Save changes?\" question";
        EXPECT_EQ(box.text, L"Save changes?");
        ASSERT_TRUE(AnswerMessageBox(box.window, answer));
    }

    // Input and output of the picker: the opening mask first, then what the dialog thread wrote.
    // The test thread reads it after Result(), when nothing writes to it any more.
    std::uint64_t m_mask = 0;
};

TEST_F(AffinityDialogTest, ShowsTheMaskOnTheBoxesOfExistingProcessorsOnly)
{
    // Bits 0 and 63, and bit 1 where a second processor exists. On a machine of 8 processors this
    // is 0x8000000000000003; box 63 has to open unchecked, and OK has to give back 0x3.
    const std::uint64_t shown = 0x8000000000000001ull | (ExistingMask() & 0x2);
    Open(shown);
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IsEnabled(m_dialog, IDC_CPU0 + i), i < PickerProcessors());
        EXPECT_EQ(IsChecked(m_dialog, IDC_CPU0 + i), i < PickerProcessors() && ((shown >> i) & 1));
    }
    EXPECT_TRUE(IsEnabled(m_dialog, IDC_NODE0));
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0));
    EXPECT_FALSE(IsEnabled(m_dialog, IDC_NODE7)) << "this machine has one node";
    EXPECT_EQ(DlgItemText(m_dialog, IDC_CPU0 + 63), L"CPU 63");

    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, shown & ExistingMask()) << "bits of processors that do not exist are dropped";
}

TEST_F(AffinityDialogTest, InvertAndClearLeaveBoxesOfMissingProcessorsAlone)
{
    if (PickerProcessors() >= 64)
        GTEST_SKIP() << "every box stands for a processor here";
    Open(0x1);
    const int missing = IDC_CPU0 + 63;
    // BM_SETCHECK changes the box without notifying the dialog, so the picker does not learn of
    // it. The check mark then serves as a witness: it survives only if the buttons pass over boxes
    // of missing processors.
    SendMessageW(GetDlgItem(m_dialog, missing), BM_SETCHECK, BST_CHECKED, 0);
    SendClick(m_dialog, IDC_NODE0);

    SendClick(m_dialog, IDC_INVERT_SELECTION);
    EXPECT_EQ(CheckedBoxes(), (ExistingMask() & ~std::uint64_t{1}) | (std::uint64_t{1} << 63));
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0)) << "invert unchecks the node boxes";

    // Invert has just unchecked the node box, so it is checked again to give clear something to
    // uncheck.
    SendClick(m_dialog, IDC_NODE0);
    SendClick(m_dialog, IDC_CLEAR_SELECTION);
    EXPECT_EQ(CheckedBoxes(), std::uint64_t{1} << 63);
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0)) << "clear unchecks the node boxes";
    EXPECT_FALSE(IsEnabled(m_dialog, missing));
}

// A seam holds `replacement` while this lives.
template <typename Function> class SeamReplaced {
public:
    // m_saved takes the old value before the body overwrites the seam. Function is deduced from
    // both arguments, so a replacement whose signature or calling convention differs from the
    // seam's does not compile.
    SeamReplaced(Function& seam, Function replacement) : m_seam(seam), m_saved(seam) { seam = replacement; }
    ~SeamReplaced() { m_seam = m_saved; }
    // A copy would restore the seam a second time, perhaps after another replacement has been put
    // in.
    SeamReplaced(const SeamReplaced&) = delete;
    SeamReplaced& operator=(const SeamReplaced&) = delete;

private:
    Function& m_seam;
    Function m_saved;
};

// Stands in for the node query: node 0 holds every processor, any other
// node is unknown.
BOOL WINAPI OneNodeProcessorMask(UCHAR node, PULONGLONG mask)
{
    if (node != 0)
        return FALSE;
    *mask = ExistingMask();
    return TRUE;
}

TEST_F(AffinityDialogTest, NodeBoxChecksAndClearsItsProcessors)
{
    // In place before the dialog thread starts and until the test body ends, so the opening and
    // the later clicks get the same answer from the node query.
    SeamReplaced machine(g_pfnGetNumaNodeProcessorMask, OneNodeProcessorMask);
    Open(0);

    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(CheckedBoxes(), ExistingMask());
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(CheckedBoxes(), 0u);

    // A processor click after a node click clears the node box only.
    SendClick(m_dialog, IDC_NODE0);
    // Every box is checked at this point, so the click unchecks CPU 0: with 8 processors 0xFF
    // becomes 0xFE. Node 0 is then no longer wholly selected, which its box has to show.
    SendClick(m_dialog, IDC_CPU0);
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0));
    EXPECT_EQ(CheckedBoxes(), ExistingMask() & ~std::uint64_t{1});

    // Re-applying the node boxes clears processors of unchecked nodes.
    SendClick(m_dialog, IDC_NODE0);
    // The click before this one checked node 0 and filled its boxes again, CPU 0 included; this
    // one unchecks the node and empties them.
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(CheckedBoxes(), 0u);
    SendClick(m_dialog, IDC_CPU0);
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, 1u);
}

TEST_F(AffinityDialogTest, NodeWhoseProcessorsAreUnknownIsSkipped)
{
    ULONGLONG nodeMask = 0;
    // The real query is asked, not a replacement, so the test runs only where the system itself
    // fails to describe node 0.
    if (GetNumaNodeProcessorMask(0, &nodeMask))
        GTEST_SKIP() << "this system answers the node query";
    Open(0x1);
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_TRUE(IsChecked(m_dialog, IDC_NODE0));
    EXPECT_EQ(CheckedBoxes(), 0x1u);
    // Both clicks toggle the node box alone. Had the failed query been taken as an empty mask, CPU
    // 0 would have been cleared by now.
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(CheckedBoxes(), 0x1u);
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
}

TEST_F(AffinityDialogTest, EmptySelectionIsRefusedAndTheDialogStaysOpen)
{
    Open(0);
    EXPECT_EQ(CheckedBoxes(), 0u);
    PostClick(m_dialog, IDOK);
    MessageBoxSeen box = WaitForMessageBox(m_dialog);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"ERROR: You must choose at least one CPU!");
    ASSERT_TRUE(AnswerMessageBox(box.window, IDOK));
    EXPECT_TRUE(IsWindowVisible(m_dialog)) << "the picker stays open";

    // The refusal has not ended the modal loop: the same dialog still takes a click, and with one
    // processor selected OK ends it with 1.
    SendClick(m_dialog, IDC_CPU0);
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, 1u);
}

TEST_F(AffinityDialogTest, CancelBeforeAnyClickEndsAtOnceWithZero)
{
    // Both ways of leaving are tried on a fresh picker: the command that the Cancel button sends,
    // with IDCANCEL as its id, and the close box's message.
    for (UINT close : {static_cast<UINT>(WM_COMMAND), static_cast<UINT>(WM_CLOSE)}) {
        SCOPED_TRACE(close == WM_CLOSE ? "close box" : "Cancel");
        // Opening with a bit set tells a cleared mask from one that was never written.
        Open(0x1);
        PostMessageW(m_dialog, close, close == WM_COMMAND ? IDCANCEL : 0, 0);
        EXPECT_EQ(Result(), 0);
        EXPECT_EQ(m_mask, 0u) << "the caller's mask is cleared";
    }
}

TEST_F(AffinityDialogTest, ClosingAfterAClickAsksToSave)
{
    struct Case {
        int answer;
        INT_PTR result;
        std::uint64_t mask;
    };
    // Yes acts like OK, with result 1 and CPU 0's bit stored; No acts like a plain cancel, with
    // result 0 and an empty mask.
    for (const Case& c : {Case{IDYES, 1, 0x1}, Case{IDNO, 0, 0}}) {
        SCOPED_TRACE(c.answer == IDYES ? "Yes" : "No");
        Open(0);
        SendClick(m_dialog, IDC_CPU0);
        CancelAnswering(c.answer);
        EXPECT_EQ(Result(), c.result);
        EXPECT_EQ(m_mask, c.mask);
    }

    // The question belongs to the picker that saw the click, not to the next one.
    Open(0x1);
    // No click came before this close. A change mark left over from the last picker would bring up
    // the question, and Result() would wait in vain for the dialog to end.
    PostMessageW(m_dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(Result(), 0);
    EXPECT_FALSE(AffinitySelectionChanged());
}

TEST_F(AffinityDialogTest, YesWithAnEmptySelectionShowsTheErrorAndStaysOpen)
{
    Open(0x1);
    // CPU 0 was the only box checked, so this click both empties the selection and counts as a
    // change.
    SendClick(m_dialog, IDC_CPU0);
    CancelAnswering(IDYES);
    // The question and the error have the same title and owner. AnswerMessageBox returns only once
    // the question's window is gone, so the box found here is the error.
    MessageBoxSeen error = WaitForMessageBox(m_dialog);
    ASSERT_NE(error.window, nullptr);
    EXPECT_EQ(error.text, L"ERROR: You must choose at least one CPU!");
    ASSERT_TRUE(AnswerMessageBox(error.window, IDOK));
    EXPECT_TRUE(IsWindowVisible(m_dialog));
    // The refused save leaves the change pending, so Cancel asks again, and No then ends the
    // picker with an empty mask.
    CancelAnswering(IDNO);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(m_mask, 0u);
}

// The preset chooser and the line under the boxes, on simulated chips. The
// masks and words are written from each chip's layout: processors 0-15 are
// the stacked-cache die's 8 cores (two threads each) and 16-31 the other
// die's; on the hybrid chip 0-15 are its 8 performance cores with two
// threads, 16-31 its 16 efficiency cores.
constexpr const char* kStackedDie = "dual-die, 96 MB stacked cache";
constexpr const char* kHybrid = "hybrid 8P+16E";
constexpr const char* kThreeClasses = "laptop, three classes";

std::wstring Words(HWND dialog) { return DlgItemText(dialog, IDC_TICKED_PROCESSORS); }

TEST_F(AffinityDialogTest, ChooserListsTheChipsPresets)
{
    struct Case {
        const char* chip;
        std::vector<std::wstring> lines;
        const wchar_t* wordsForCpu0;
    };
    // The first line is the one shown for CPU 0 alone, a selection that equals no preset. The last
    // chip has no preset at all: its list keeps a single explaining line and is disabled, which is
    // why the enabled state is expected to follow size() > 1.
    const Case cases[] = {
        {kStackedDie,
         {L"(ticked one by one)", L"Largest cache", L"One thread per core", L"Largest cache, one thread per core"},
         L"You ticked 1 logical processor: 1 core, one thread of each, all on the 96 MB cache."},
        {kHybrid,
         {L"(ticked one by one)", L"Fastest cores", L"One thread per core", L"Fastest cores, one thread each"},
         L"You ticked 1 logical processor: 1 core of the fastest class, one thread of each."},
        {"6 cores, no SMT", {L"(no preset fits this machine)"}, L"You ticked 1 logical processor: 1 core."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        ChipStandIn chip(c.chip);
        ASSERT_TRUE(chip.Active());
        Open(0x1);
        EXPECT_EQ(ComboLines(m_dialog, IDC_PRESET), c.lines);
        EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), c.lines[0]);
        EXPECT_EQ(IsEnabled(m_dialog, IDC_PRESET), c.lines.size() > 1);
        EXPECT_EQ(Words(m_dialog), c.wordsForCpu0);
        // Nothing was clicked or chosen, so the picker closes without asking to save.
        PostMessageW(m_dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(Result(), 0);
    }
}

TEST_F(AffinityDialogTest, ChoosingAPresetTicksItsProcessorsAndSaysWhatTheyAre)
{
    struct Case {
        const char* chip;
        const wchar_t* preset;
        std::uint64_t mask;
        const wchar_t* words;
    };
    // Each 5 is binary 0101, the first thread of two cores, so 0x5555 is one thread on each of 8
    // cores. On the hybrid chip, one thread per core gives 0xFFFF5555: 8 bits for the performance
    // cores and all 16 for the efficiency cores, which have a single thread each, hence 24
    // processors on 24 cores.
    const Case cases[] = {
        {kStackedDie, L"Largest cache", 0x0000FFFF,
         L"You ticked 16 logical processors: 8 cores, both threads of each, all on the 96 MB cache."},
        {kStackedDie, L"Largest cache, one thread per core", 0x00005555,
         L"You ticked 8 logical processors: 8 cores, one thread of each, all on the 96 MB cache."},
        {kStackedDie, L"One thread per core", 0x55555555,
         L"You ticked 16 logical processors: 16 cores, one thread of each, across 2 last-level caches."},
        {kHybrid, L"Fastest cores", 0x0000FFFF,
         L"You ticked 16 logical processors: 8 cores of the fastest class, both threads of each."},
        {kHybrid, L"Fastest cores, one thread each", 0x00005555,
         L"You ticked 8 logical processors: 8 cores of the fastest class, one thread of each."},
        {kHybrid, L"One thread per core", 0xFFFF5555,
         L"You ticked 24 logical processors: 24 cores of mixed efficiency classes, one thread of each."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.preset)) + " on " + c.chip);
        ChipStandIn chip(c.chip);
        ASSERT_TRUE(chip.Active());
        // Ticked at opening: a box the preset leaves out and one it takes.
        Open(0x80000001);
        ASSERT_TRUE(PostComboChoice(m_dialog, IDC_PRESET, c.preset));
        // The choice is posted, so the boxes may change only after PostComboChoice has returned;
        // reading them once could still show the opening mask.
        EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return CheckedBoxes() == c.mask; }))
            << "ticked " << std::hex << CheckedBoxes();
        EXPECT_EQ(Words(m_dialog), c.words);
        EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), c.preset);
        // A choice is a change: closing asks to save it.
        CancelAnswering(IDYES);
        EXPECT_EQ(Result(), 1);
        EXPECT_EQ(m_mask, c.mask);
    }
}

TEST_F(AffinityDialogTest, ChooserFollowsTheBoxes)
{
    ChipStandIn chip(kStackedDie);
    ASSERT_TRUE(chip.Active());
    Open(0x0000FFFF);
    EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), L"Largest cache") << "the preset the opening mask is";
    // Matching the opening mask to a preset moves the list but is not a change by the user, so
    // closing now would not ask to save.
    EXPECT_FALSE(AffinitySelectionChanged());

    // Processor 15 is the second thread of the eighth core. Without it 15 processors remain, still
    // on 8 cores, one of them with a single thread.
    SendClick(m_dialog, IDC_CPU0 + 15);
    EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), L"(ticked one by one)");
    EXPECT_EQ(Words(m_dialog), L"You ticked 15 logical processors: 8 cores, some with one thread only, all on the "
                               L"96 MB cache.");
    SendClick(m_dialog, IDC_CPU0 + 15);
    EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), L"Largest cache") << "ticked by hand, the same processors";

    // 0x0000FFFF turns into 0xFFFF0000, the other die, so the words change from the 96 MB cache to
    // the 32 MB one.
    SendClick(m_dialog, IDC_INVERT_SELECTION);
    EXPECT_EQ(Words(m_dialog), L"You ticked 16 logical processors: 8 cores, both threads of each, all on the "
                               L"32 MB cache.");
    // Node 0 holds the whole chip here, so the first die's 16 processors join those already
    // ticked: 32 processors on 16 cores.
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(Words(m_dialog), L"You ticked 32 logical processors: 16 cores, both threads of each, across 2 "
                               L"last-level caches.");
    SendClick(m_dialog, IDC_CLEAR_SELECTION);
    EXPECT_EQ(Words(m_dialog), L"No processor is ticked.");
    EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), L"(ticked one by one)");

    // Choosing the first line, or the preset that is ticked already, changes nothing.
    ASSERT_TRUE(PostComboChoice(m_dialog, IDC_PRESET, L"(ticked one by one)"));
    SendClick(m_dialog, IDC_CPU0);
    EXPECT_EQ(CheckedBoxes(), 0x1u);
    // A sent click can overtake the posted choice, but this posted one is handled after it. The
    // stored 0x1 therefore shows that choosing the first line changed nothing, whichever of the
    // two came first.
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, 0x1u);
}

TEST_F(AffinityDialogTest, PresetWithLittleRoomAsksFirst)
{
    // The two performance cores (processors 0-3) with one thread each.
    const std::wstring preset = L"Fastest cores, one thread each";
    struct Case {
        int answer;
        std::uint64_t ticked;
        std::wstring shown;
        std::wstring words;
    };
    // The opening mask 0x2 is the second thread of the first core. The preset takes 0x5, the first
    // threads of processors 0-3, and leaves processor 1 out, so the two answers end with masks
    // that share no bit.
    const Case cases[] = {
        {IDNO, 0x2, L"(ticked one by one)", L"You ticked 1 logical processor: 1 core of the fastest class, one "
                                            L"thread of each, all on the 12 MB cache."},
        {IDYES, 0x5, preset, L"You ticked 2 logical processors: 2 cores of the fastest class, one thread of each, "
                             L"all on the 12 MB cache."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer == IDYES ? "Yes" : "No");
        ChipStandIn chip(kThreeClasses);
        ASSERT_TRUE(chip.Active());
        Open(0x2);
        ASSERT_TRUE(PostComboChoice(m_dialog, IDC_PRESET, preset));
        MessageBoxSeen box = WaitForMessageBox(m_dialog);
        ASSERT_NE(box.window, nullptr) << "no caution";
        EXPECT_EQ(box.text, L"\"Fastest cores, one thread each\" ticks only 2 logical processors on 2 cores: fewer "
                            L"than 4 logical processors or 2 cores leave the busiest threads little room.\n\n"
                            L"Use it anyway?");
        // The list already stands on the preset, because PostComboChoice moves it before notifying
        // the picker. The boxes therefore have to show that nothing was applied yet, and after No
        // the list has to go back to its first line.
        EXPECT_EQ(CheckedBoxes(), 0x2u) << "nothing changes before the answer";
        ASSERT_TRUE(AnswerMessageBox(box.window, c.answer));
        EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ComboShown(m_dialog, IDC_PRESET) == c.shown; }))
            << testing::PrintToString(ComboShown(m_dialog, IDC_PRESET));
        EXPECT_EQ(CheckedBoxes(), c.ticked);
        EXPECT_EQ(Words(m_dialog), c.words);
        PostClick(m_dialog, IDOK);
        EXPECT_EQ(Result(), 1);
        EXPECT_EQ(m_mask, c.ticked);
    }
}

// The system cannot describe its processors: the picker works as before,
// without presets, and says why it has no words.
BOOL WINAPI ProcessorInformationFails(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD)
{
    // The picker reports this code in its words: ERROR_NOT_SUPPORTED is 50, printed as 0x00000032.
    // The last error is kept per thread, and it is the thread calling the seam that reads it.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

TEST_F(AffinityDialogTest, MachineThatCannotBeDescribedKeepsThePickerWorking)
{
    {
        // The query fails only while the picker opens. The checks after the block run with the
        // seam restored and still expect the failure, so the picker is held to what it learned at
        // opening.
        SeamReplaced fails(g_pfnGetLogicalProcessorInformationEx, ProcessorInformationFails);
        Open(0x1);
    }
    EXPECT_EQ(ComboLines(m_dialog, IDC_PRESET), std::vector<std::wstring>{L"(this machine's processors are unknown)"});
    EXPECT_FALSE(IsEnabled(m_dialog, IDC_PRESET));
    EXPECT_EQ(Words(m_dialog),
              L"The ticked processors cannot be described: GetLogicalProcessorInformationEx failed w/err 0x00000032");
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, 0x1u);
}

// The picker of a selection over every group, on simulated machines of
// several groups: one page of boxes per group, chosen above the boxes.
class GroupAffinityDialogTest : public PickerTestBase {
protected:
    void Open(const char* chip, std::vector<GroupAffinity> selection)
    {
        m_chip.reset(); // one stand-in at a time
        m_chip = std::make_unique<ChipStandIn>(chip);
        ASSERT_TRUE(m_chip->Active());
        m_selection = std::move(selection);
        // The picker works on this vector from its own thread, so a test leaves it alone until
        // Result() has returned.
        OpenPicker(GroupAffinityDlgProc, &m_selection);
    }

    // Shows group `group`'s page, as a user's choice in the list does, and
    // waits until its first box is labelled with the group's first
    // processor (the lines say how many each group before it has).
    void ShowGroup(unsigned group)
    {
        const std::vector<std::wstring> lines = ComboLines(m_dialog, IDC_PROCESSOR_GROUP);
        ASSERT_LT(group, lines.size());
        // The number after the bracket is each group's size: "Group 0 (64 logical processors)"
        // adds 64, so group 1 starts at CPU 64 and, after another 64, group 2 at CPU 128.
        unsigned before = 0;
        for (unsigned g = 0; g < group; ++g)
            before += static_cast<unsigned>(std::stoul(lines[g].substr(lines[g].find(L'(') + 1)));
        ASSERT_TRUE(PostComboChoice(m_dialog, IDC_PROCESSOR_GROUP, lines[group]));
        ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] {
            return DlgItemText(m_dialog, IDC_CPU0) == L"CPU " + std::to_wstring(before);
        })) << "group " << group << "'s page";
    }

    // The shown page's ticked boxes.
    std::uint64_t TickedOnPage() const
    {
        // Bit 0 is the group's first processor, not the machine's: on group 1's page of two full
        // groups, box 7 is labelled CPU 71 but gives 0x80.
        std::uint64_t mask = 0;
        for (int i = 0; i < 64; ++i)
            if (IsChecked(m_dialog, IDC_CPU0 + i))
                mask |= std::uint64_t{1} << i;
        return mask;
    }

    std::unique_ptr<ChipStandIn> m_chip;
    std::vector<GroupAffinity> m_selection;
};

// Whether a check box shows its whole label beside its check mark.
bool LabelFits(HWND box)
{
    const std::wstring label = ControlText(box);
    UniqueWindowDc dc = GetWindowDc(box);
    const HDC hDc = dc.get().handle;
    // A window's device context starts with the system font, which would give the wrong width, so
    // the box's own font is selected first. Being declared after `dc`, the selection is undone
    // before the context goes.
    UniqueSelection font = SelectIntoDc(hDc, reinterpret_cast<HGDIOBJ>(SendMessageW(box, WM_GETFONT, 0, 0)));
    SIZE text = {};
    GetTextExtentPoint32W(hDc, label.c_str(), static_cast<int>(label.size()), &text);
    RECT client = {};
    GetClientRect(box, &client);
    // A client area starts at 0, so its right edge is its width. A label 40 wide with a check mark
    // of 15 and an edge of 2 needs a box at least 57 wide.
    return client.right >= text.cx + GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE);
}

TEST_F(GroupAffinityDialogTest, PagesOfTwoGroupsWithPresetsInvertAndClearOverBoth)
{
    constexpr std::uint64_t kFirstThreads = 0x5555555555555555;
    // Processor 0 of group 0 and both threads of group 1's first core: 3 processors on 2 cores, of
    // which one has a single thread ticked.
    Open("128 threads in two groups", {{0x1, 0}, {0x3, 1}});
    EXPECT_EQ(ComboLines(m_dialog, IDC_PROCESSOR_GROUP),
              (std::vector<std::wstring>{L"Group 0 (64 logical processors)", L"Group 1 (64 logical processors)"}));
    EXPECT_EQ(DlgItemText(m_dialog, IDC_PROCESSOR_GROUP_LABEL), L"Processor group:");
    EXPECT_EQ(TickedOnPage(), 0x1u) << "group 0's page first";
    EXPECT_EQ(DlgItemText(m_dialog, IDC_CPU0 + 63), L"CPU 63");
    EXPECT_EQ(Words(m_dialog), L"You ticked 3 logical processors: 2 cores, some with one thread only, across 2 "
                               L"last-level caches, in 2 processor groups.");

    ShowGroup(1);
    EXPECT_EQ(TickedOnPage(), 0x3u);
    EXPECT_EQ(DlgItemText(m_dialog, IDC_CPU0), L"CPU 64") << "numbered as -topology numbers them";
    EXPECT_EQ(DlgItemText(m_dialog, IDC_CPU0 + 63), L"CPU 127");
    EXPECT_TRUE(LabelFits(GetDlgItem(m_dialog, IDC_CPU0 + 63))) << "a number of three digits is cut";
    // Box 2 is the first thread of group 1's second core, so the count grows to 4 processors and 3
    // cores.
    SendClick(m_dialog, IDC_CPU0 + 2);
    EXPECT_EQ(Words(m_dialog), L"You ticked 4 logical processors: 3 cores, some with one thread only, across 2 "
                               L"last-level caches, in 2 processor groups.");

    ASSERT_TRUE(PostComboChoice(m_dialog, IDC_PRESET, L"One thread per core"));
    // Each group adds 32 first threads, which makes 64 processors on 64 cores, though only group
    // 1's boxes are on view.
    const std::wstring presetWords = L"You ticked 64 logical processors: 64 cores, one thread of each, across 16 "
                                     L"last-level caches, in 2 processor groups.";
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return Words(m_dialog) == presetWords; }))
        << testing::PrintToString(Words(m_dialog));
    EXPECT_EQ(TickedOnPage(), kFirstThreads);
    ShowGroup(0);
    EXPECT_EQ(TickedOnPage(), kFirstThreads) << "the preset ticks every group";
    EXPECT_EQ(ComboShown(m_dialog, IDC_PRESET), L"One thread per core");

    // Inverting the first threads leaves the second ones, 0xAAAAAAAAAAAAAAAA, on the page shown
    // and on the hidden one.
    SendClick(m_dialog, IDC_INVERT_SELECTION);
    EXPECT_EQ(TickedOnPage(), ~kFirstThreads);
    ShowGroup(1);
    EXPECT_EQ(TickedOnPage(), ~kFirstThreads) << "invert turns every group";
    SendClick(m_dialog, IDC_CLEAR_SELECTION);
    ShowGroup(0);
    EXPECT_EQ(TickedOnPage(), 0u) << "clear clears every group";
    EXPECT_EQ(Words(m_dialog), L"No processor is ticked.");

    // One tick on each page, with a page change between them: box 5 is 0x20 in group 0 and box 7
    // is 0x80 in group 1. The result has to hold both, in group order.
    SendClick(m_dialog, IDC_CPU0 + 5);
    ShowGroup(1);
    SendClick(m_dialog, IDC_CPU0 + 7);
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_selection, (std::vector<GroupAffinity>{{0x20, 0}, {0x80, 1}}));
}

// The node boxes act on the machine's nodes in every group, and a page
// hides the boxes of processors its group lacks.
TEST_F(GroupAffinityDialogTest, NodesAndGroupsOfEachMachine)
{
    struct Case {
        const char* chip;
        int node; // its box is ticked
        std::vector<GroupAffinity> ticked;
        unsigned lastGroup;
        int boxes; // on the last group's page
        const wchar_t* lastBox;
    };
    // In the first two machines the node clicked is the last group: 40 processors after group 0's
    // 40 end at CPU 79, and 64 after 128 end at CPU 191. In the third, node 0 spans both groups,
    // so one click has to tick 128 processors.
    const Case cases[] = {
        {"80 threads in two groups", 1, {{0xFFFFFFFFFF, 1}}, 1, 40, L"CPU 79"},
        {"192 threads in three groups", 2, {{~0ull, 2}}, 2, 64, L"CPU 191"},
        {"128 threads in two groups", 0, {{~0ull, 0}, {~0ull, 1}}, 1, 64, L"CPU 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Open(c.chip, {});
        EXPECT_TRUE(IsEnabled(m_dialog, IDC_NODE0 + c.node));
        EXPECT_FALSE(IsEnabled(m_dialog, IDC_NODE0 + c.node + 1)) << "a box per node of the machine";
        // Clicked while group 0's page is shown, so for nodes 1 and 2 the picker has to tick
        // processors whose boxes are not on view.
        SendClick(m_dialog, IDC_NODE0 + c.node);
        ShowGroup(c.lastGroup);
        for (int i = 0; i < 64; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(IsShown(m_dialog, IDC_CPU0 + i), i < c.boxes);
            EXPECT_EQ(IsEnabled(m_dialog, IDC_CPU0 + i), i < c.boxes);
        }
        EXPECT_EQ(DlgItemText(m_dialog, IDC_CPU0 + c.boxes - 1), c.lastBox);
        PostClick(m_dialog, IDOK);
        EXPECT_EQ(Result(), 1);
        EXPECT_EQ(m_selection, c.ticked);
        m_chip.reset();
    }
}

// A caller of one mask, or a machine of one group: no group selector, and
// the picker is the one it always was.
TEST_F(GroupAffinityDialogTest, OneGroupHasNoSelector)
{
    Open("hybrid 8P+16E", {{0x3, 0}});
    // The control does not exist at all, since GetDlgItem would find a hidden one too.
    EXPECT_EQ(GetDlgItem(m_dialog, IDC_PROCESSOR_GROUP), nullptr);
    EXPECT_EQ(TickedOnPage(), 0x3u);
    // The chip has 32 processors, 8 x 2 + 16, so box 31 is the last one in use.
    EXPECT_TRUE(IsEnabled(m_dialog, IDC_CPU0 + 31));
    EXPECT_FALSE(IsEnabled(m_dialog, IDC_CPU0 + 32));
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_selection, (std::vector<GroupAffinity>{{0x3, 0}}));
    m_chip.reset();
}

TEST_F(AffinityDialogTest, CallerOfOneMaskSeesGroupZeroOnAMachineOfSeveralGroups)
{
    ChipStandIn chip("128 threads in two groups");
    ASSERT_TRUE(chip.Active());
    Open(0x3);
    EXPECT_EQ(GetDlgItem(m_dialog, IDC_PROCESSOR_GROUP), nullptr);
    EXPECT_EQ(CheckedBoxes(), 0x3u);
    ASSERT_TRUE(PostComboChoice(m_dialog, IDC_PRESET, L"One thread per core"));
    // A single mask has room for one group only. The preset therefore takes 32 of the machine's 64
    // cores and 8 of its 16 caches, and the words leave out the number of groups.
    const std::wstring words = L"You ticked 32 logical processors: 32 cores, one thread of each, across 8 "
                               L"last-level caches.";
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return Words(m_dialog) == words; }))
        << testing::PrintToString(Words(m_dialog));
    EXPECT_EQ(CheckedBoxes(), 0x5555555555555555u);
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, 0x5555555555555555u);
}
} // namespace
