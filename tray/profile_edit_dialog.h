#pragma once
// The dialog that adds or edits one profile for the profiles dialog: its
// name (fixed when editing), patterns, mask with the CPU picker, thread count
// and "keep others off". "OK" stores the profile under
// HKLM\Software\Velmorin\Profiles, or says why it cannot and stays open.
#include <windows.h>

#include <string>

#include "common/cpu_topology.h"
#include "common/engine_settings.h"

struct ProfileEditRequest {
    ProfileSettings profile; // shown at opening (empty to add one); what was stored after IDOK
    bool adding = true;
    // The machine, for the words of the mask field.
    const TopologyResult* machine = nullptr;
};

// Runs the dialog modally: IDOK when the profile was stored, IDCANCEL when
// nothing was.
INT_PTR RunProfileEditDialog(HWND owner, ProfileEditRequest& request);

// The message box text for a profile that could not be written or removed
// (`action`: "stored" or "removed") with the registry's error.
std::wstring ProfileStoreFailureText(const wchar_t* action, DWORD error);
