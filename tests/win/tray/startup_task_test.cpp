// The log-on task: the whole call sequence against a recording double (Wine
// implements neither the log-on trigger nor run levels), and the real Task
// Scheduler of Wine for what it does implement.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/win/tray/task_scheduler_double.h"
#include "tests/win/support/trace_capture.h"
#include "tray/startup_task.h"

namespace {

using Calls = std::vector<std::wstring>;
constexpr const wchar_t* kProgram = L"C:\\Program Files\\Velmorin\\velmorinw.exe";

Calls FullCreation(const std::wstring& quotedPath)
{
    return {
        L"CoCreateInstance(TaskScheduler)",
        L"ITaskService::Connect(empty,empty,empty,empty)",
        L"ITaskService::GetFolder(\\)",
        L"ITaskFolder::DeleteTask(Velmorin System Tray,0)",
        L"ITaskService::NewTask(0)",
        L"~ITaskService",
        L"ITaskDefinition::get_RegistrationInfo()",
        L"IRegistrationInfo::put_Author(Norwyn LLC)",
        L"~IRegistrationInfo",
        L"ITaskDefinition::get_Settings()",
        L"ITaskSettings::put_StartWhenAvailable(-1)",
        L"ITaskSettings::put_ExecutionTimeLimit(PT0S)",
        L"ITaskSettings::put_DisallowStartIfOnBatteries(0)",
        L"ITaskSettings::put_StopIfGoingOnBatteries(0)",
        L"ITaskSettings::put_MultipleInstances(0)",
        L"ITaskSettings::put_Enabled(-1)",
        L"~ITaskSettings",
        L"ITaskDefinition::get_Principal()",
        L"IPrincipal::put_RunLevel(1)",
        L"~IPrincipal",
        L"ITaskDefinition::get_Triggers()",
        L"ITriggerCollection::Create(9)",
        L"ITrigger::QueryInterface(ILogonTrigger)",
        L"~ITriggerCollection",
        L"ILogonTrigger::put_Id(Trigger1)",
        L"ILogonTrigger::put_UserId()",
        L"~ILogonTrigger",
        L"ITaskDefinition::get_Actions()",
        L"IActionCollection::Create(0)",
        L"IAction::QueryInterface(IExecAction)",
        L"~IActionCollection",
        L"IExecAction::put_Path(" + quotedPath + L")",
        L"IExecAction::put_Arguments(-tray)",
        L"~IExecAction",
        L"ITaskFolder::RegisterTaskDefinition(Velmorin System Tray,new definition,6,bstr:S-1-5-32-545,empty,4,bstr:)",
        L"~IRegisteredTask",
        L"~ITaskDefinition",
        L"~ITaskFolder",
    };
}

// The calls up to and including the first one of `method`, without the
// destructions that follow the failure.
Calls CallsThrough(const Calls& calls, const std::wstring& method)
{
    Calls through;
    for (const std::wstring& call : calls) {
        through.push_back(call);
        if (call.rfind(method + L"(", 0) == 0)
            break;
    }
    return through;
}

Calls WithoutDestructions(const Calls& calls)
{
    Calls kept;
    for (const std::wstring& call : calls)
        if (call[0] != L'~')
            kept.push_back(call);
    return kept;
}

TEST(StartupTaskTest, CreationRegistersTheLogonTaskStepByStep)
{
    CTaskSchedulerDouble scheduler;
    EXPECT_TRUE(CreateStartupTask(CTaskSchedulerDouble::Create, kStartupTaskName, kProgram, L"-tray"));
    EXPECT_EQ(scheduler.Log().calls, FullCreation(std::wstring(L"\"") + kProgram + L"\""));
    EXPECT_EQ(scheduler.Log().liveObjects, 0);
}

struct QuoteCase {
    const wchar_t* path;
    const wchar_t* actionPath;
};

TEST(StartupTaskTest, ProgramPathIsQuotedOnce)
{
    const QuoteCase cases[] = {
        {L"C:\\Program Files\\Velmorin\\velmorinw.exe", L"\"C:\\Program Files\\Velmorin\\velmorinw.exe\""},
        {L"\"C:\\Program Files\\Velmorin\\velmorinw.exe\"", L"\"C:\\Program Files\\Velmorin\\velmorinw.exe\""},
        {L"  \"C:\\v.exe\"", L"  \"C:\\v.exe\""},
        {L"  C:\\v.exe", L"\"  C:\\v.exe\""},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.path);
        CTaskSchedulerDouble scheduler;
        EXPECT_TRUE(CreateStartupTask(CTaskSchedulerDouble::Create, kStartupTaskName, c.path, L"-tray"));
        EXPECT_EQ(scheduler.Log().calls, FullCreation(c.actionPath));
    }
}

struct StepCase {
    const wchar_t* method;
    bool examined;
    const wchar_t* lastCall; // the last call made when the step fails
};

TEST(StartupTaskTest, EveryExaminedStepStopsCreationAndReleasesEverything)
{
    const StepCase cases[] = {
        {L"CoCreateInstance", true, nullptr},
        {L"ITaskService::Connect", true, nullptr},
        {L"ITaskService::GetFolder", true, nullptr},
        {L"ITaskFolder::DeleteTask", false, nullptr},
        {L"ITaskService::NewTask", true, nullptr},
        {L"ITaskDefinition::get_RegistrationInfo", true, nullptr},
        {L"IRegistrationInfo::put_Author", true, nullptr},
        {L"ITaskDefinition::get_Settings", true, nullptr},
        {L"ITaskSettings::put_StartWhenAvailable", true, nullptr},
        {L"ITaskSettings::put_ExecutionTimeLimit", false, nullptr},
        {L"ITaskSettings::put_DisallowStartIfOnBatteries", false, nullptr},
        {L"ITaskSettings::put_StopIfGoingOnBatteries", false, nullptr},
        {L"ITaskSettings::put_MultipleInstances", false, nullptr},
        {L"ITaskSettings::put_Enabled", false, nullptr},
        {L"ITaskDefinition::get_Principal", true, nullptr},
        {L"IPrincipal::put_RunLevel", true, nullptr},
        {L"ITaskDefinition::get_Triggers", true, nullptr},
        {L"ITriggerCollection::Create", true, nullptr},
        {L"ITrigger::QueryInterface", true, nullptr},
        {L"ILogonTrigger::put_Id", true, nullptr},
        {L"ILogonTrigger::put_UserId", true, nullptr},
        {L"ITaskDefinition::get_Actions", true, nullptr},
        {L"IActionCollection::Create", true, nullptr},
        {L"IAction::QueryInterface", true, nullptr},
        // The path's result is looked at once the action has been finished.
        {L"IExecAction::put_Path", true, L"IExecAction::put_Arguments"},
        {L"IExecAction::put_Arguments", false, nullptr},
        {L"ITaskFolder::RegisterTaskDefinition", true, nullptr},
    };
    const Calls full = FullCreation(std::wstring(L"\"") + kProgram + L"\"");
    CTraceCapture trace;
    ASSERT_TRUE(trace.Started());
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.method);
        CTaskSchedulerDouble scheduler(c.method);
        std::size_t before = trace.Count();
        bool created = CreateStartupTask(CTaskSchedulerDouble::Create, kStartupTaskName, kProgram, L"-tray");
        EXPECT_EQ(scheduler.Log().liveObjects, 0);
        if (!c.examined) {
            EXPECT_TRUE(created);
            EXPECT_EQ(scheduler.Log().calls, full);
            EXPECT_EQ(trace.Count(), before);
            continue;
        }
        EXPECT_FALSE(created);
        EXPECT_EQ(WithoutDestructions(scheduler.Log().calls),
                  WithoutDestructions(CallsThrough(full, c.lastCall ? c.lastCall : c.method)));
        std::string message = std::wstring(c.method) == L"ITaskFolder::RegisterTaskDefinition"
                                  ? "ERROR saving Task Scheduler task - 80070005"
                                  : "ERROR Task Scheduler 80070005";
        std::vector<std::string> lines = trace.LinesThrough(message, before);
        EXPECT_EQ(lines, std::vector<std::string>{message});
    }
}

struct DeleteCase {
    const wchar_t* failAt;
    bool deleted;
    const char* message; // nullptr: none
};

TEST(StartupTaskTest, DeletionNeedsTheSchedulerButNotTheTask)
{
    const DeleteCase cases[] = {
        {L"", true, nullptr},
        {L"ITaskFolder::DeleteTask", true, nullptr}, // a missing task counts as deleted
        {L"CoCreateInstance", false, nullptr},
        {L"ITaskService::Connect", false, nullptr},
        {L"ITaskService::GetFolder", false,
         "Cannot get Root Folder pointer: 80070005\nEFFECT: Can not set Drovenix to start at login with elevated "
         "rights!"},
    };
    CTraceCapture trace;
    ASSERT_TRUE(trace.Started());
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.failAt);
        CTaskSchedulerDouble scheduler(c.failAt);
        std::size_t before = trace.Count();
        EXPECT_EQ(DeleteStartupTask(CTaskSchedulerDouble::Create), c.deleted);
        EXPECT_EQ(scheduler.Log().liveObjects, 0);
        Calls expected = {L"CoCreateInstance(TaskScheduler)", L"ITaskService::Connect(empty,empty,empty,empty)",
                          L"ITaskService::GetFolder(\\)", L"ITaskFolder::DeleteTask(Velmorin System Tray,0)"};
        if (*c.failAt)
            expected = CallsThrough(expected, c.failAt);
        EXPECT_EQ(WithoutDestructions(scheduler.Log().calls), expected);
        if (c.message) {
            EXPECT_EQ(trace.LinesThrough(c.message, before), std::vector<std::string>{c.message});
        } else {
            // Nothing is printed: a marker line is the next one seen.
            OutputDebugStringW(L"marker");
            EXPECT_EQ(trace.LinesThrough("marker", before), std::vector<std::string>{"marker"});
        }
    }
}

// Wine's Task Scheduler stops at the log-on trigger, which it does not
// implement; deleting a task that is not there succeeds.
TEST(StartupTaskTest, RealSchedulerOfWine)
{
    CTraceCapture trace;
    ASSERT_TRUE(trace.Started());
    bool created = true, deleted = false;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        created = CreateStartupTask(kStartupTaskName, kProgram, L"-tray");
        deleted = DeleteStartupTask();
        CoUninitialize();
    });
    worker.join();
    EXPECT_FALSE(created);
    // Only the scheduler's own lines: another test's update check (a tray
    // window starts one) may still be writing its trace.
    std::vector<std::string> lines = trace.LinesThrough("ERROR Task Scheduler");
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("ERROR Task"); });
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR Task Scheduler 80004001"});
    EXPECT_TRUE(deleted);
}

} // namespace
