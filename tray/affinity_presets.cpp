#include "tray/affinity_presets.h"

#include <memory>
#include <string>
#include <vector>

#include "common/cpu_presets.h"
#include "common/topology_text.h"
#include "tray/res/resource.h"

namespace {

// Per picker, in the dialog's own slot (the window user data holds the
// caller's mask).
struct PresetChooser {
    TopologyResult machine;
    std::vector<CpuPreset> presets; // the chooser's lines after its first
    std::vector<std::uint64_t> boxes;
};

PresetChooser* ChooserOf(HWND hDlg) { return reinterpret_cast<PresetChooser*>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

LRESULT SendToChooser(HWND hDlg, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return SendDlgItemMessageW(hDlg, IDC_PRESET, message, wParam, lParam);
}

void AddLine(HWND hDlg, const wchar_t* text)
{
    SendToChooser(hDlg, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// The first line: what the boxes show when no preset ticks exactly them.
const wchar_t* FirstLine(const PresetChooser& chooser)
{
    if (!chooser.machine.ok)
        return L"(this machine's processors are unknown)";
    return chooser.presets.empty() ? L"(no preset fits this machine)" : L"(ticked one by one)";
}

std::wstring CautionQuestion(const CpuPreset& preset)
{
    return L"\"" + std::wstring(preset.name) + L"\" ticks " + preset.caution + L".\n\nUse it anyway?";
}

// A preset's processors that have boxes.
std::vector<GroupAffinity> OnTheBoxes(const PresetChooser& chooser, const CpuPreset& preset)
{
    return FittedToGroups(preset.groups, chooser.boxes);
}

} // namespace

void OpenPresetChooser(HWND hDlg, const TopologyResult& machine, const std::vector<std::uint64_t>& boxes)
{
    auto chooser = std::make_unique<PresetChooser>();
    chooser->machine = machine;
    chooser->boxes = boxes;
    if (chooser->machine.ok) {
        for (CpuPreset& preset : ComputePresets(chooser->machine.topology)) {
            if (!OnTheBoxes(*chooser, preset).empty())
                chooser->presets.push_back(std::move(preset));
        }
    }
    AddLine(hDlg, FirstLine(*chooser));
    for (const CpuPreset& preset : chooser->presets)
        AddLine(hDlg, preset.name);
    EnableWindow(GetDlgItem(hDlg, IDC_PRESET), !chooser->presets.empty());
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(chooser.release()));
}

void ClosePresetChooser(HWND hDlg)
{
    delete ChooserOf(hDlg);
    SetWindowLongPtrW(hDlg, DWLP_USER, 0);
}

void FollowTickedProcessors(HWND hDlg, const std::vector<GroupAffinity>& ticked)
{
    const PresetChooser* chooser = ChooserOf(hDlg);
    if (!chooser)
        return;
    SetDlgItemTextW(hDlg, IDC_TICKED_PROCESSORS, TickedProcessorsText(chooser->machine, ticked).c_str());
    WPARAM line = 0;
    for (std::size_t i = 0; i < chooser->presets.size() && !line; ++i) {
        if (OnTheBoxes(*chooser, chooser->presets[i]) == ticked)
            line = i + 1;
    }
    SendToChooser(hDlg, CB_SETCURSEL, line);
}

std::optional<std::vector<GroupAffinity>> ChosenPresetSelection(HWND hDlg, const std::vector<GroupAffinity>& ticked)
{
    const PresetChooser* chooser = ChooserOf(hDlg);
    const LRESULT line = SendToChooser(hDlg, CB_GETCURSEL);
    if (!chooser || line < 1 || static_cast<std::size_t>(line) > chooser->presets.size())
        return std::nullopt;
    const CpuPreset& preset = chooser->presets[static_cast<std::size_t>(line - 1)];
    std::vector<GroupAffinity> selection = OnTheBoxes(*chooser, preset);
    if (selection == ticked)
        return std::nullopt;
    if (!preset.caution.empty() && MessageBoxW(hDlg, CautionQuestion(preset).c_str(), L"Velmorin",
                                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return std::nullopt;
    return selection;
}
