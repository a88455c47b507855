#pragma once
// Native builds have no debugger stream, no console of their own and no
// GetLastError: tests and benchmarks plug in here to see what was written.
#include <cstdint>
#include <functional>
#include <string_view>

using TraceSink = std::function<void(std::wstring_view)>;

// Replaces the receivers of debugger-stream and console text; an empty
// function discards. Returns nothing; not thread-safe (set before use).
void SetTraceSinks(TraceSink debugger, TraceSink console);

// The thread's last error as LogLastError reads it, set by simulated OS calls.
void SetNativeLastError(std::uint32_t code);
std::uint32_t GetNativeLastError();
