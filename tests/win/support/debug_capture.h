#pragma once
// Collects the debugger-stream text of every process while it lives, for
// assertions on exact trace texts.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "tools/dbwin/dbwin_monitor.h"

class DebugCapture {
public:
    DebugCapture();
    bool Started() const { return m_started; }

    // Texts received so far from one process (0: from every process).
    std::vector<std::string> Texts(DWORD pid = GetCurrentProcessId()) const;

    // Waits until `count` texts of the process have arrived, or the deadline.
    bool WaitForCount(std::size_t count, DWORD pid = GetCurrentProcessId(), DWORD timeoutMs = 10000) const;

private:
    mutable std::mutex m_lock;
    std::vector<DebugRecord> m_records;
    CDbwinMonitor m_monitor;
    bool m_started = false;
};
