#pragma once
// Collects this process's debugger-stream lines through the DBWIN monitor
// while it lives, and waits for lines with a deadline.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/win/support/deadline.h"
#include "tools/dbwin/dbwin_monitor.h"

class CTraceCapture {
public:
    CTraceCapture()
    {
        const DWORD self = GetCurrentProcessId();
        m_started = m_monitor.Start(
            [this, self](const DebugRecord& record) {
                if (record.pid != self)
                    return;
                std::lock_guard guard(m_lock);
                m_lines.push_back(record.text);
                m_changed.notify_all();
            },
            m_error);
    }

    // A test without a monitor cannot see the trace: assert on this first.
    bool Started() const { return m_started; }
    const std::wstring& StartError() const { return m_error; }

    std::vector<std::string> Lines()
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

    std::size_t Count()
    {
        std::lock_guard guard(m_lock);
        return m_lines.size();
    }

    // True once `text` has been seen `count` times, false at the deadline.
    bool WaitFor(const std::string& text, std::chrono::milliseconds deadline, std::size_t count = 1)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, ScaledDeadline(deadline), [&] { return CountLocked(text) >= count; });
    }

    std::size_t CountOf(const std::string& text)
    {
        std::lock_guard guard(m_lock);
        return CountLocked(text);
    }

    // The lines from index `from` on, once the latest begins with `last`
    // (or at a deadline of ten seconds).
    std::vector<std::string> LinesThrough(const std::string& last, std::size_t from = 0)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, ScaledDeadline(std::chrono::seconds(10)), [&] {
            return m_lines.size() > from && m_lines.back().rfind(last, 0) == 0;
        });
        return std::vector<std::string>(m_lines.begin() + static_cast<long>(std::min(from, m_lines.size())),
                                        m_lines.end());
    }

private:
    std::size_t CountLocked(const std::string& text) const
    {
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), text));
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::wstring m_error;
    bool m_started = false;
    CDbwinMonitor m_monitor; // last: stopped before the lines it writes to go
};
