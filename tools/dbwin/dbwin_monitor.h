#pragma once
// Receives the debugger-stream text of every process (services too) through
// the DBWIN shared-memory protocol, on the local and the Global\ names.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/win32/unique_handle.h"

struct DebugRecord {
    DWORD pid;
    std::string text; // as the sender's OutputDebugString delivered it (ANSI)
};

class CDbwinMonitor {
public:
    using Receiver = std::function<void(const DebugRecord&)>;

    CDbwinMonitor() = default;
    CDbwinMonitor(const CDbwinMonitor&) = delete;
    CDbwinMonitor& operator=(const CDbwinMonitor&) = delete;
    ~CDbwinMonitor() { Stop(); }

    // Fails (false, with the reason in error) when another monitor holds the
    // buffer or nothing could be created.
    bool Start(Receiver receiver, std::wstring& error);
    void Stop();

private:
    struct Channel {
        UniqueKernelHandle hMapping, hBufferReady, hDataReady;
        const BYTE* pView = nullptr;
    };
    bool OpenChannel(const std::wstring& prefix, Channel& channel, std::wstring& error);
    void Listen(Channel& channel);

    Receiver m_receiver;
    UniqueKernelHandle m_hStop;
    std::vector<Channel> m_channels;
    std::vector<std::thread> m_threads;
};

// Escapes a record's text for a one-line form: \ as \\, LF as \n, CR as \r.
std::string EscapeDebugText(const std::string& text);
