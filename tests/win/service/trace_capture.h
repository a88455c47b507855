#pragma once
// Collects this process's debugger-stream lines through the DBWIN monitor,
// and waits for a line with a deadline.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/dbwin/dbwin_monitor.h"

class CTraceCapture {
public:
    // Fails the calling test (ASSERT-style result) when no monitor could start.
    bool Start(std::wstring& error)
    {
        DWORD self = GetCurrentProcessId();
        return m_monitor.Start(
            [this, self](const DebugRecord& record) {
                if (record.pid != self)
                    return;
                std::lock_guard guard(m_lock);
                m_lines.push_back(record.text);
                m_changed.notify_all();
            },
            error);
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

    // True once `text` has been seen `count` times, false at the deadline.
    bool WaitFor(const std::string& text, std::chrono::milliseconds deadline, std::size_t count = 1)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, deadline, [&] { return Count(text) >= count; });
    }

    std::size_t CountOf(const std::string& text)
    {
        std::lock_guard guard(m_lock);
        return Count(text);
    }

private:
    std::size_t Count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const std::string& line : m_lines)
            n += line == text;
        return n;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    CDbwinMonitor m_monitor; // last: stopped before the lines it writes to go
};
