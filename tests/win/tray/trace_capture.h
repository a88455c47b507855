#pragma once
// Collects this process's debugger-stream lines while it lives.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/dbwin/dbwin_monitor.h"

class CTraceCapture {
public:
    CTraceCapture()
    {
        std::wstring error;
        m_started = m_monitor.Start(
            [this](const DebugRecord& record) {
                if (record.pid != GetCurrentProcessId())
                    return;
                std::lock_guard guard(m_lock);
                m_lines.push_back(record.text);
                m_changed.notify_all();
            },
            error);
    }

    bool Started() const { return m_started; }

    std::size_t Count()
    {
        std::lock_guard guard(m_lock);
        return m_lines.size();
    }

    // The lines from index `from` on, once the latest begins with `last`
    // (or after the deadline).
    std::vector<std::string> LinesThrough(const std::string& last, std::size_t from = 0)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return m_lines.size() > from && m_lines.back().rfind(last, 0) == 0;
        });
        return std::vector<std::string>(m_lines.begin() + static_cast<long>(std::min(from, m_lines.size())),
                                        m_lines.end());
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    CDbwinMonitor m_monitor;
    bool m_started = false;
};
