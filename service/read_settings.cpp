/*
 * Fills one EngineSettings from the settings store: machine-wide values first, then the profiles
 * under the same root. Each read writes into its field and is followed, for most values, by a
 * trace line that shows what the field now holds. Nothing here reports an error to the caller, so
 * a value that could not be read can only be told by what its field holds afterwards.
 */
#include "service/read_settings.h"

#include "common/diag.h"
#include "common/diag_text.h"
#include "common/product.h"
#include "common/win32/profile_store.h"

EngineSettings ReadEngineSettings(CSettingsStore& settings, ReadTrace trace)
{
    // A reload reads them without the start's lines.
    const auto print = [trace](const wchar_t* format, auto... args) {
        // Only the output is dropped in a silent read. The caller has already built the arguments
        // by then, so the escaped copies and the group text cost the same in both modes.
        if (trace == ReadTrace::AtStart)
            DebugPrint(format, args...);
    };
    EngineSettings s;
    settings.ReadBool(kEnableDlmValueName, s.enableDLM);
    print(L"DLM is %ls", s.enableDLM ? L"ENABLED" : L"DISABLED");

    settings.ReadAffinityMask(s.prioritizedAffinity);
    print(L"Service thread starting with prioritized affinity of %I64x", s.prioritizedAffinity);

    DWORD number = 0;
    settings.ReadDword(kThreadCountValueName, number);
    s.threadCount = number;
    print(L"Service thread starting with thread count of %u", s.threadCount);

    settings.ReadDword(kRefreshRateValueName, number);
    s.refreshRate = number;
    print(L"Service thread starting with refresh rate of %u", s.refreshRate);

    settings.ReadBool(kApplyNumaFixValueName, s.applyNumaFix);
    print(L"Service thread starting with NUMA fix setting being %ls",
               s.applyNumaFix ? L"APPLIED" : L"not applied");

    // Only the trace gets the escaped copy; the field keeps the pattern as it was read. The
    // temporary string lives until the end of the print statement, so its c_str() stays valid for
    // the call.
    if (settings.ReadString(kInclusionsValueName, s.inclusions))
        print(L"Loaded inclusion pattern %ls", EscapeControls(s.inclusions).c_str());
    if (settings.ReadString(kExclusionsValueName, s.exclusions))
        print(L"Loaded exclusion pattern %ls", EscapeControls(s.exclusions).c_str());
    settings.ReadBool(kOverrideThreadMasksValueName, s.overrideThreadMasks);
    settings.ReadBool(kOpenEveryThreadValueName, s.openEveryThread);
    // One that cannot be read as pairs counts as absent (the type warnings
    // say why).
    if (std::wstring groups; settings.ReadString(kGroupAffinityValueName, groups) &&
                             ParseGroupAffinities(groups, s.prioritizedGroups).empty())
        print(L"Loaded prioritized group affinity %ls", GroupAffinitiesText(s.prioritizedGroups).c_str());
    s.profiles = ReadProfiles(settings.Root());
    for (const ProfileSettings& profile : s.profiles)
        print(L"Loaded profile %ls with inclusion pattern %ls", profile.name.c_str(),
              EscapeControls(profile.inclusions).c_str());
    return s;
}
