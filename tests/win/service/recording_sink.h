/*
 * Constructing the sink routes the framework's reports to it, and destroying it leaves no sink
 * installed, so use one at a time and let it outlive the service under test. Status reports and
 * events arrive on the reporting thread and are appended to two lists under one lock. Tests read
 * copies of those lists, or block until enough events are there.
 */
#pragma once
// Records the service framework's status reports and event-log entries in
// place of the SCM and the event log, for as long as it lives.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "service/service_report.h"
#include "tests/win/support/deadline.h"

struct RecordedStatus {
    // SetStatus fills these fields by position, and the order differs from SERVICE_STATUS, so
    // change both together.
    DWORD state;
    DWORD exitCode;
    DWORD checkPoint;
    DWORD controlsAccepted;
    DWORD serviceType;
    DWORD waitHint;
    DWORD serviceSpecificExitCode;
};

struct EventEntry {
    std::wstring source;
    WORD type;
    std::wstring serviceName;
    std::wstring message;
    bool operator==(const EventEntry&) const = default;
};

class CRecordingSink final : public IServiceReportSink {
public:
    CRecordingSink() { SetServiceReportSink(this); }
    ~CRecordingSink() override { SetServiceReportSink(nullptr); }

    void SetStatus(SERVICE_STATUS_HANDLE, const SERVICE_STATUS& s) override
    {
        std::lock_guard guard(m_lock);
        m_statuses.push_back({s.dwCurrentState, s.dwWin32ExitCode, s.dwCheckPoint, s.dwControlsAccepted,
                              s.dwServiceType, s.dwWaitHint, s.dwServiceSpecificExitCode});
        // Runs with the lock held: the callback must not call back into this object.
        if (m_onStatus)
            m_onStatus(s.dwCurrentState);
    }

    void WriteEvent(const wchar_t* source, WORD type, const wchar_t* serviceName, const wchar_t* message) override
    {
        std::lock_guard guard(m_lock);
        m_events.push_back({source, type, serviceName, message});
        m_eventAdded.notify_all();
    }

    // True once at least `count` entries are written, false at the deadline.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds deadline)
    {
        std::unique_lock guard(m_lock);
        // The count is tested before waiting, so entries already written are enough.
        return m_eventAdded.wait_for(guard, ScaledDeadline(deadline), [&] { return m_events.size() >= count; });
    }

    std::vector<RecordedStatus> Statuses()
    {
        std::lock_guard guard(m_lock);
        return m_statuses;
    }
    std::vector<EventEntry> Events()
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    // Empties the lists but keeps the callback.
    void Clear()
    {
        std::lock_guard guard(m_lock);
        m_statuses.clear();
        m_events.clear();
    }
    // Called with each reported state, on the reporting thread.
    void OnStatus(void (*callback)(DWORD state)) { m_onStatus = callback; }

private:
    std::mutex m_lock;
    std::condition_variable m_eventAdded;
    std::vector<RecordedStatus> m_statuses;
    std::vector<EventEntry> m_events;
    void (*m_onStatus)(DWORD) = nullptr;
};
