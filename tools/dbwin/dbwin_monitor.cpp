#include "tools/dbwin/dbwin_monitor.h"

namespace {
constexpr DWORD kBufferSize = 4096;
}

std::string EscapeDebugText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool CDbwinMonitor::OpenChannel(const std::wstring& prefix, Channel& channel, std::wstring& error)
{
    channel.hBufferReady.reset(CreateEventW(nullptr, FALSE, FALSE, (prefix + L"DBWIN_BUFFER_READY").c_str()));
    if (!channel.hBufferReady) {
        error = L"cannot create " + prefix + L"DBWIN_BUFFER_READY";
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Either another monitor runs, or this name is the same object as one
        // we already listen on (Wine has one namespace for both).
        error = L"another debug-stream monitor holds " + prefix + L"DBWIN_BUFFER_READY";
        return false;
    }
    channel.hDataReady.reset(CreateEventW(nullptr, FALSE, FALSE, (prefix + L"DBWIN_DATA_READY").c_str()));
    channel.hMapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                              (prefix + L"DBWIN_BUFFER").c_str()));
    if (!channel.hDataReady || !channel.hMapping) {
        error = L"cannot create the DBWIN objects for " + prefix;
        return false;
    }
    channel.pView = static_cast<const BYTE*>(MapViewOfFile(channel.hMapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (!channel.pView) {
        error = L"cannot map " + prefix + L"DBWIN_BUFFER";
        return false;
    }
    return true;
}

bool CDbwinMonitor::Start(Receiver receiver, std::wstring& error)
{
    m_receiver = std::move(receiver);
    m_hStop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_channels.reserve(2);
    for (const wchar_t* prefix : {L"", L"Global\\"}) {
        Channel channel;
        std::wstring reason;
        if (OpenChannel(prefix, channel, reason)) {
            m_channels.push_back(std::move(channel));
        } else if (m_channels.empty()) {
            error = reason;
            return false;
        }
        // A Global\ name that cannot be had is normal without the right to
        // create global objects, and under Wine it is the local one again.
    }
    for (Channel& channel : m_channels)
        m_threads.emplace_back([this, &channel] { Listen(channel); });
    return true;
}

void CDbwinMonitor::Listen(Channel& channel)
{
    SetEvent(channel.hBufferReady.get());
    HANDLE waits[] = {m_hStop.get(), channel.hDataReady.get()};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        DebugRecord record;
        memcpy(&record.pid, channel.pView, sizeof(DWORD));
        const char* text = reinterpret_cast<const char*>(channel.pView + sizeof(DWORD));
        record.text.assign(text, strnlen(text, kBufferSize - sizeof(DWORD)));
        m_receiver(record);
        SetEvent(channel.hBufferReady.get());
    }
}

void CDbwinMonitor::Stop()
{
    if (m_hStop)
        SetEvent(m_hStop.get());
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    for (Channel& channel : m_channels)
        UnmapViewOfFile(channel.pView);
    m_channels.clear();
}
