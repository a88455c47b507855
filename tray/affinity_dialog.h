#pragma once
// The CPU affinity picker: one box per logical processor, node boxes that tick
// or clear a NUMA node's processors. Run modally with the address of a 64-bit
// mask as creation parameter: the mask shown at opening, and at the end the
// confirmed mask (result 1) or 0 (result 0).
#include <windows.h>

#include <cstdint>
#include <vector>

#include "common/group_affinity.h"
#include "common/win32/processor_count.h"

// Set by a click on a processor box; decides whether closing without "OK"
// asks to save. Cleared each time the picker opens.
bool AffinitySelectionChanged();

// Which processors belong to a NUMA node: GetNumaNodeProcessorMask, or a test
// double (Wine does not implement the call).
using NumaNodeProcessorMaskQuery = BOOL(WINAPI*)(UCHAR node, PULONGLONG processorMask);
extern NumaNodeProcessorMaskQuery g_pfnGetNumaNodeProcessorMask;
// The processor count: GetSystemInfo, or a simulated machine's in tests (the
// picker's topology comes through g_pfnGetLogicalProcessorInformationEx).
extern SystemInfoQuery g_pfnGetSystemInfo;

INT_PTR CALLBACK AffinityDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

// The same picker for a selection over every processor group: the creation
// parameter is the address of a std::vector<GroupAffinity>, the selection
// shown at opening and at the end the confirmed one (result 1) or none
// (result 0). On a machine of several groups a selector above the boxes
// shows one page of boxes per group; on one of a single group it is the
// picker above, with group 0's part of the selection.
INT_PTR CALLBACK GroupAffinityDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

// Opens the picker, owned by `hDlg`, on the mask in its edit field `fieldId`
// (none ticked when the field holds no mask), and writes a confirmed mask
// into the field in its 16-digit form; otherwise the field stays as it was.
void PickAffinityForField(HWND hDlg, int fieldId);

// Whether this machine has more than one processor group, as its topology
// says (common/win32/processor_topology.h); false when that cannot be read.
bool HasSeveralProcessorGroups();

// As PickAffinityForField, for a field that on a machine of several groups
// holds group pairs ("0:00000000000000ff;1:000000000000ff00"): the picker
// shows every group and a confirmed selection is written as pairs. On a
// machine of one group, a field without pairs is picked as above.
void PickGroupAffinityForField(HWND hDlg, int fieldId);

// Enables the box of every existing processor (below 64; on a page of a
// group, the group's processors) and checks those whose bit is set; boxes
// whose bit is clear keep their state.
void SetCpuBoxesFromMask(HWND hDlg, std::uint64_t mask);
// Unchecks the boxes of the machine's nodes (at most 8).
void UncheckNodeBoxes(HWND hDlg);
