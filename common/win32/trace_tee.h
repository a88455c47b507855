#pragma once
// A second receiver of the debugger-stream text, for a program that also
// keeps its trace in a file. DebugPrint and LogPrint hand it each text right
// after OutputDebugStringW, unchanged.
#include <string_view>

using TraceTee = void (*)(void* context, std::wstring_view text);

// Installs the receiver (nullptr removes it). Returns once no call of the
// one it replaces is still running, so its context may go away afterwards.
void SetTraceTee(TraceTee tee, void* context);

// Passes the text to the receiver, if any. Trace written by the receiver
// itself goes to the debugger stream only.
void TeeTrace(std::wstring_view text);
