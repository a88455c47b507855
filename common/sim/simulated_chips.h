#pragma once
// Machines of real chip families, written from their public data sheets
// (cores, threads, cache sizes and which cores share them), and encoded into
// the buffer GetLogicalProcessorInformationEx(RelationAll) returns, so that
// every test of them reads it through the parser too.
#include <cstdint>
#include <vector>

struct SimulatedChip {
    const char* name;
    std::vector<std::uint8_t> buffer;
};

std::vector<SimulatedChip> SimulatedChips();

// One chip by name; empty (a buffer the parser refuses) when there is none.
std::vector<std::uint8_t> SimulatedChipBuffer(const char* name);
