#pragma once
// The CPU affinity picker's preset chooser and the line under its boxes:
// this machine's presets, and what the ticked processors are in the
// machine's words. A preset only ticks boxes; on a machine of several
// processor groups it ticks them in every group the boxes stand for.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/cpu_topology.h"

// Fills the chooser with the presets `machine` has on the processors the
// boxes stand for (`boxes`: per group, by group number). Its state lives
// until ClosePresetChooser.
void OpenPresetChooser(HWND hDlg, const TopologyResult& machine, const std::vector<std::uint64_t>& boxes);
void ClosePresetChooser(HWND hDlg);

// Shows the words of `ticked` and selects the preset that ticks exactly
// these processors, or the chooser's first line.
void FollowTickedProcessors(HWND hDlg, const std::vector<GroupAffinity>& ticked);

// The processors of the preset the chooser shows, when choosing it changes
// `ticked` and the user agrees to its caution, if it has one; otherwise
// nothing.
std::optional<std::vector<GroupAffinity>> ChosenPresetSelection(HWND hDlg, const std::vector<GroupAffinity>& ticked);
