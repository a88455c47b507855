#pragma once
// The buffer that NtQuerySystemInformation fills for its process
// information class on 64-bit Windows: a chain of process records, each
// followed by its thread records. Parsed here, without OS headers, so that
// every length, count, offset and name pointer is checked against the
// buffer before it is used.
#include <cstdint>
#include <span>

#include "engine/engine_os.h"

// Layout of the records (64-bit), as the system documents them.
inline constexpr std::size_t kProcessRecordSize = 0x100;
inline constexpr std::size_t kThreadRecordSize = 0x50;

// Fills `snapshot` from `buffer`, which the system wrote at address
// `bufferAddress` (the records' name pointers point into it). False, with
// `snapshot` empty, when the buffer is not such a chain; a name that does
// not lie in the buffer is taken as empty. The process with id 0 is named
// "[System Process]", as the tool-help snapshot names it.
bool ParseSystemProcessInformation(std::span<const std::uint8_t> buffer, std::uint64_t bufferAddress,
                                   SystemSnapshot& snapshot);
