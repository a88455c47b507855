#include "service/topology_command.h"

#include <cstdio>

#include "common/topology_text.h"
#include "common/win32/processor_topology.h"
#include "service/command_line.h"

DWORD ShowTopology(const wchar_t* option)
{
    bool json = false;
    if (!ParseStatusOption(option, json)) {
        wprintf(L"Unknown option %ls: use -topology or -topology -json.\n", option);
        return ERROR_INVALID_PARAMETER;
    }
    const TopologyResult result = QueryProcessorTopology();
    if (!result.ok) {
        // The reason goes where a reader looks: standard error under -json,
        // whose standard output stays empty.
        fwprintf(json ? stderr : stdout, L"%ls\n", result.error.c_str());
        return ERROR_INVALID_DATA;
    }
    if (json)
        printf("%s\n", TopologyJson(result.topology).c_str());
    else
        wprintf(L"%ls", TopologyTable(result.topology).c_str());
    return NO_ERROR;
}
