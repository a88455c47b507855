#include "tests/win/support/debug_capture.h"

#include "tests/win/support/deadline.h"

DebugCapture::DebugCapture()
{
    std::wstring error;
    m_started = m_monitor.Start(
        [this](const DebugRecord& record) {
            std::lock_guard guard(m_lock);
            m_records.push_back(record);
        },
        error);
}

std::vector<std::string> DebugCapture::Texts(DWORD pid) const
{
    std::lock_guard guard(m_lock);
    std::vector<std::string> texts;
    for (const DebugRecord& record : m_records)
        if (pid == 0 || record.pid == pid)
            texts.push_back(record.text);
    return texts;
}

bool DebugCapture::WaitForCount(std::size_t count, DWORD pid, DWORD timeoutMs) const
{
    ULONGLONG deadline = GetTickCount64() + ScaledDeadline(timeoutMs);
    while (Texts(pid).size() < count) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
    return true;
}
