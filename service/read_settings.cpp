#include "service/read_settings.h"

#include "common/diag.h"
#include "common/diag_text.h"
#include "common/product.h"

EngineSettings ReadEngineSettings(CSettingsStore& settings)
{
    EngineSettings s;
    settings.ReadBool(kEnableDlmValueName, s.enableDLM);
    DebugPrint(L"DLM is %ls", s.enableDLM ? L"ENABLED" : L"DISABLED");

    settings.ReadAffinityMask(s.prioritizedAffinity);
    DebugPrint(L"Service thread starting with prioritized affinity of %I64x", s.prioritizedAffinity);

    DWORD number = 0;
    settings.ReadDword(kThreadCountValueName, number);
    s.threadCount = number;
    DebugPrint(L"Service thread starting with thread count of %u", s.threadCount);

    settings.ReadDword(kRefreshRateValueName, number);
    s.refreshRate = number;
    DebugPrint(L"Service thread starting with refresh rate of %u", s.refreshRate);

    settings.ReadBool(kApplyNumaFixValueName, s.applyNumaFix);
    DebugPrint(L"Service thread starting with NUMA fix setting being %ls",
               s.applyNumaFix ? L"APPLIED" : L"not applied");

    if (settings.ReadString(kInclusionsValueName, s.inclusions))
        DebugPrint(L"Loaded inclusion pattern %ls", EscapeControls(s.inclusions).c_str());
    if (settings.ReadString(kExclusionsValueName, s.exclusions))
        DebugPrint(L"Loaded exclusion pattern %ls", EscapeControls(s.exclusions).c_str());
    return s;
}
