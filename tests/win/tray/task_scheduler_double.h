#pragma once
// A recording stand-in for the Task Scheduler: every call with its values
// and every object destruction is logged, any one method can be made to fail,
// and the number of live objects shows what was not released.
#include <windows.h>
#include <taskschd.h>

#include <string>
#include <vector>

struct TaskSchedulerLog {
    std::vector<std::wstring> calls;
    std::wstring failAt;           // "Interface::Method" to fail, or empty
    HRESULT failure = E_ACCESSDENIED;
    int liveObjects = 0;
    ITaskDefinition* pNewDefinition = nullptr; // what NewTask handed out
};

// Installs a fresh log for the double; uninstalls it when destroyed.
class CTaskSchedulerDouble {
public:
    explicit CTaskSchedulerDouble(std::wstring failAt = L"");
    ~CTaskSchedulerDouble();
    CTaskSchedulerDouble(const CTaskSchedulerDouble&) = delete;
    CTaskSchedulerDouble& operator=(const CTaskSchedulerDouble&) = delete;

    // Stands in for CoCreateInstance of the Task Scheduler.
    static HRESULT Create(ITaskService** service);
    const TaskSchedulerLog& Log() const { return m_log; }

private:
    TaskSchedulerLog m_log;
};
