#pragma once
// The CPU affinity picker: one box per logical processor, node boxes that tick
// or clear a NUMA node's processors. Run modally with the address of a 64-bit
// mask as creation parameter: the mask shown at opening, and at the end the
// confirmed mask (result 1) or 0 (result 0).
#include <windows.h>

#include <cstdint>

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

// Opens the picker, owned by `hDlg`, on the mask in its edit field `fieldId`
// (none ticked when the field holds no mask), and writes a confirmed mask
// into the field in its 16-digit form; otherwise the field stays as it was.
void PickAffinityForField(HWND hDlg, int fieldId);

// Enables the box of every existing processor (below 64) and checks those whose
// bit is set; boxes whose bit is clear keep their state.
void SetCpuBoxesFromMask(HWND hDlg, std::uint64_t mask);
// Unchecks the boxes of the machine's nodes (at most 8).
void UncheckNodeBoxes(HWND hDlg);
