#pragma once
// The CPU affinity picker's preset chooser and the line under its boxes:
// this machine's presets, and what the ticked processors are in the
// machine's words. The machine is read once, when the picker opens; a
// preset only ticks boxes, so the picker still returns the one mask.
#include <windows.h>

#include <cstdint>
#include <optional>

// Reads the machine and fills the chooser with the presets it has on the
// processors `boxes` stands for. Its state lives until ClosePresetChooser.
void OpenPresetChooser(HWND hDlg, std::uint64_t boxes);
void ClosePresetChooser(HWND hDlg);

// Shows the words of `ticked` and selects the preset that ticks exactly
// these processors, or the chooser's first line.
void FollowTickedProcessors(HWND hDlg, std::uint64_t ticked);

// The processors of the preset the chooser shows, when choosing it changes
// `ticked` and the user agrees to its caution, if it has one; otherwise
// nothing.
std::optional<std::uint64_t> ChosenPresetMask(HWND hDlg, std::uint64_t ticked);
