#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tests/win/dialogs/dialog_driver.h"
#include "tray/affinity_dialog.h"
#include "tray/res/resource.h"

namespace {
constexpr const wchar_t* kPickerTitle = L"Select CPU affinity";

int PickerProcessors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int>(std::min<DWORD>(info.dwNumberOfProcessors, 64));
}

std::uint64_t ExistingMask()
{
    return PickerProcessors() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << PickerProcessors()) - 1;
}

// The picker run modally on its own thread, with the caller's mask variable.
class AffinityDialogTest : public testing::Test {
protected:
    void Open(std::uint64_t mask)
    {
        m_mask = mask;
        m_thread = std::make_unique<ModalDialogThread>([this] {
            return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CPU_AFFINITY), nullptr,
                                   AffinityDlgProc, reinterpret_cast<LPARAM>(&m_mask));
        });
        m_dialog = m_thread->WaitForWindow(kPickerTitle);
        ASSERT_NE(m_dialog, nullptr) << "the picker did not open";
    }

    INT_PTR Result()
    {
        INT_PTR result = -1;
        EXPECT_TRUE(m_thread->Join(result)) << "the picker did not end";
        return result;
    }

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
        PostClick(m_dialog, IDCANCEL);
        MessageBoxSeen box = WaitForMessageBox(m_dialog);
        ASSERT_NE(box.window, nullptr) << "no \"Save changes?\" question";
        EXPECT_EQ(box.text, L"Save changes?");
        ASSERT_TRUE(AnswerMessageBox(box.window, answer));
    }

    std::uint64_t m_mask = 0;
    std::unique_ptr<ModalDialogThread> m_thread;
    HWND m_dialog = nullptr;
};

TEST_F(AffinityDialogTest, ShowsTheMaskOnTheBoxesOfExistingProcessorsOnly)
{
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
    SendMessageW(GetDlgItem(m_dialog, missing), BM_SETCHECK, BST_CHECKED, 0);
    SendClick(m_dialog, IDC_NODE0);

    SendClick(m_dialog, IDC_INVERT_SELECTION);
    EXPECT_EQ(CheckedBoxes(), (ExistingMask() & ~std::uint64_t{1}) | (std::uint64_t{1} << 63));
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0)) << "invert unchecks the node boxes";

    SendClick(m_dialog, IDC_NODE0);
    SendClick(m_dialog, IDC_CLEAR_SELECTION);
    EXPECT_EQ(CheckedBoxes(), std::uint64_t{1} << 63);
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0)) << "clear unchecks the node boxes";
    EXPECT_FALSE(IsEnabled(m_dialog, missing));
}

// Stands in for the node query while it lives: node 0 holds every processor,
// any other node is unknown.
class OneNodeMachine {
public:
    OneNodeMachine() : m_saved(g_pfnGetNumaNodeProcessorMask)
    {
        g_pfnGetNumaNodeProcessorMask = [](UCHAR node, PULONGLONG mask) -> BOOL {
            if (node != 0)
                return FALSE;
            *mask = ExistingMask();
            return TRUE;
        };
    }
    ~OneNodeMachine() { g_pfnGetNumaNodeProcessorMask = m_saved; }

private:
    NumaNodeProcessorMaskQuery m_saved;
};

TEST_F(AffinityDialogTest, NodeBoxChecksAndClearsItsProcessors)
{
    OneNodeMachine machine;
    Open(0);

    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(CheckedBoxes(), ExistingMask());
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_EQ(CheckedBoxes(), 0u);

    // A processor click after a node click clears the node box only.
    SendClick(m_dialog, IDC_NODE0);
    SendClick(m_dialog, IDC_CPU0);
    EXPECT_FALSE(IsChecked(m_dialog, IDC_NODE0));
    EXPECT_EQ(CheckedBoxes(), ExistingMask() & ~std::uint64_t{1});

    // Re-applying the node boxes clears processors of unchecked nodes.
    SendClick(m_dialog, IDC_NODE0);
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
    if (GetNumaNodeProcessorMask(0, &nodeMask))
        GTEST_SKIP() << "this system answers the node query";
    Open(0x1);
    SendClick(m_dialog, IDC_NODE0);
    EXPECT_TRUE(IsChecked(m_dialog, IDC_NODE0));
    EXPECT_EQ(CheckedBoxes(), 0x1u);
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

    SendClick(m_dialog, IDC_CPU0);
    PostClick(m_dialog, IDOK);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(m_mask, 1u);
}

TEST_F(AffinityDialogTest, CancelBeforeAnyClickEndsAtOnceWithZero)
{
    for (UINT close : {static_cast<UINT>(WM_COMMAND), static_cast<UINT>(WM_CLOSE)}) {
        SCOPED_TRACE(close == WM_CLOSE ? "close box" : "Cancel");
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
    PostMessageW(m_dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(Result(), 0);
    EXPECT_FALSE(AffinitySelectionChanged());
}

TEST_F(AffinityDialogTest, YesWithAnEmptySelectionShowsTheErrorAndStaysOpen)
{
    Open(0x1);
    SendClick(m_dialog, IDC_CPU0);
    CancelAnswering(IDYES);
    MessageBoxSeen error = WaitForMessageBox(m_dialog);
    ASSERT_NE(error.window, nullptr);
    EXPECT_EQ(error.text, L"ERROR: You must choose at least one CPU!");
    ASSERT_TRUE(AnswerMessageBox(error.window, IDOK));
    EXPECT_TRUE(IsWindowVisible(m_dialog));
    CancelAnswering(IDNO);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(m_mask, 0u);
}
} // namespace
