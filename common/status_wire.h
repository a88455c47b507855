#pragma once
// The status pipe's reply: one self-describing record, little-endian. Both
// ends check every length against what they hold, so a reply cut short, a
// stranger's bytes or an oversized one are told apart and never overrun.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/engine_status.h"

inline constexpr const wchar_t* kStatusPipeName = L"\\\\.\\pipe\\velmosvc-status";

// No reply is ever longer; a reader stops reading there.
inline constexpr std::size_t kMaxStatusReply = 1024 * 1024;
// The fixed head of every reply, which announces its length.
inline constexpr std::size_t kStatusHeaderSize = 12;
// Entries a reply carries at most; pinnedTotal still counts them all.
inline constexpr std::size_t kMaxReplyThreads = 1024;

std::vector<std::uint8_t> EncodeStatus(const EngineStatus& status);

enum class StatusDecode {
    Ok,
    CutShort,   // fewer bytes than the header announces
    NotStatus,  // not a reply of this kind or version, or inconsistent inside
    TooLarge,   // announces more than kMaxStatusReply
};

// The total length a reply announces once its header is in; 0 before, and
// for a header that is not of a status reply.
std::size_t AnnouncedStatusLength(const std::uint8_t* data, std::size_t size);

// The version this program writes, and the oldest it reads besides.
inline constexpr std::uint16_t kStatusWireVersion = 6;
inline constexpr std::uint16_t kOldestStatusWireVersion = 4;

// The version a status reply's header names, whatever it is; 0 for bytes
// that are not a status reply. Lets a reader say that the service is of
// another release rather than that its answer is broken.
std::uint16_t StatusReplyVersion(const std::uint8_t* data, std::size_t size);

StatusDecode DecodeStatus(const std::uint8_t* data, std::size_t size, EngineStatus& status);
