/*
 * Asks the system for its processor records and hands them to ReadTopology; a failed call becomes
 * an error text in the result.
 */
#include "common/win32/processor_topology.h"

#include <windows.h>

#include <cstdio>

ProcessorInformationQuery g_pfnGetLogicalProcessorInformationEx = GetLogicalProcessorInformationEx;

TopologyResult QueryProcessorTopology()
{
    // The first call gives the size; processors may come online between the
    // calls, so a second shortage asks again.
    std::vector<std::uint8_t> buffer;
    // Starting from 0, the first call gets a null buffer and only sets the length. Three attempts
    // thus leave room for one growth in between.
    DWORD length = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        buffer.resize(length);
        auto* records = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
        if (g_pfnGetLogicalProcessorInformationEx(RelationAll, length ? records : nullptr, &length)) {
            // On success the length is what was really written, so the parser sees no leftover
            // bytes.
            buffer.resize(length);
            return ReadTopology(buffer.data(), buffer.size());
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    TopologyResult result;
    wchar_t text[96];
    std::swprintf(text, std::size(text), L"GetLogicalProcessorInformationEx failed w/err 0x%08lx",
                  GetLastError());
    result.error = text;
    return result;
}
