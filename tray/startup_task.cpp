#include "tray/startup_task.h"

#include <string>

#include "common/diag.h"
#include "tray/com_handle.h"
#include "tray/logon_trigger.h"

namespace {

constexpr const wchar_t* kRootFolder = L"\\";
constexpr const wchar_t* kTaskAuthor = L"Norwyn LLC";
constexpr const wchar_t* kUsersGroupSid = L"S-1-5-32-545";

HRESULT SetAuthor(ITaskDefinition* definition)
{
    ComPtr<IRegistrationInfo> info;
    HRESULT hr = definition->get_RegistrationInfo(info.put());
    if (FAILED(hr))
        return hr;
    return info->put_Author(CBstr(kTaskAuthor).get());
}

// A missed start is made up; the task may run for ever, on batteries too,
// beside earlier instances. Only the first setting is checked.
HRESULT SetSettings(ITaskDefinition* definition)
{
    ComPtr<ITaskSettings> settings;
    HRESULT hr = definition->get_Settings(settings.put());
    if (FAILED(hr))
        return hr;
    hr = settings->put_StartWhenAvailable(VARIANT_TRUE);
    if (FAILED(hr))
        return hr;
    settings->put_ExecutionTimeLimit(CBstr(L"PT0S").get());
    settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
    settings->put_MultipleInstances(TASK_INSTANCES_PARALLEL);
    settings->put_Enabled(VARIANT_TRUE);
    return S_OK;
}

HRESULT SetHighestRunLevel(ITaskDefinition* definition)
{
    ComPtr<IPrincipal> principal;
    HRESULT hr = definition->get_Principal(principal.put());
    if (FAILED(hr))
        return hr;
    return principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
}

// Creates an item (trigger or action) of the given type in one of the
// definition's collections and asks it for its specific interface; the
// collection and the plain item are released before this returns.
template <typename Item, typename Collection, typename Plain, typename Type>
HRESULT CreateItem(ITaskDefinition* definition, HRESULT (STDMETHODCALLTYPE ITaskDefinition::*getCollection)(Collection**),
                   HRESULT (STDMETHODCALLTYPE Collection::*create)(Type, Plain**), Type type, ComPtr<Item>& item)
{
    ComPtr<Collection> collection;
    HRESULT hr = (definition->*getCollection)(collection.put());
    if (FAILED(hr))
        return hr;
    ComPtr<Plain> plain;
    hr = (collection.get()->*create)(type, plain.put());
    if (FAILED(hr))
        return hr;
    return QueryComInterface(plain.get(), item);
}

// A log-on trigger with an empty user id fires for whoever logs on.
HRESULT AddLogonTrigger(ITaskDefinition* definition)
{
    ComPtr<ILogonTrigger> logon;
    HRESULT hr = CreateItem(definition, &ITaskDefinition::get_Triggers, &ITriggerCollection::Create,
                            TASK_TRIGGER_LOGON, logon);
    if (FAILED(hr))
        return hr;
    hr = logon->put_Id(CBstr(L"Trigger1").get());
    if (FAILED(hr))
        return hr;
    return logon->put_UserId(CBstr(L"").get());
}

// The path in double quotes, unless it comes quoted already (blanks before
// the quote do not count).
std::wstring QuotedProgramPath(const wchar_t* path)
{
    std::wstring text(path);
    std::size_t first = text.find_first_not_of(L" \t");
    if (first != std::wstring::npos && text[first] == L'"')
        return text;
    return L"\"" + text + L"\"";
}

HRESULT AddExecAction(ITaskDefinition* definition, const wchar_t* programPath, const wchar_t* arguments)
{
    ComPtr<IExecAction> exec;
    HRESULT hr =
        CreateItem(definition, &ITaskDefinition::get_Actions, &IActionCollection::Create, TASK_ACTION_EXEC, exec);
    if (FAILED(hr))
        return hr;
    hr = exec->put_Path(CBstr(QuotedProgramPath(programPath).c_str()).get());
    exec->put_Arguments(CBstr(arguments).get());
    return hr;
}

bool ReportFailure(HRESULT hr)
{
    DebugPrint(L"ERROR Task Scheduler %x", static_cast<unsigned>(hr));
    return false;
}

} // namespace

HRESULT CreateTaskService(ITaskService** service)
{
    return CoCreateInstance(__uuidof(TaskScheduler), nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                            reinterpret_cast<void**>(service));
}

bool CreateStartupTask(const TaskServiceFactory& factory, const wchar_t* taskName, const wchar_t* programPath,
                       const wchar_t* arguments)
{
    ComPtr<ITaskService> service;
    HRESULT hr = factory(service.put());
    if (FAILED(hr))
        return ReportFailure(hr);
    CVariant none;
    hr = service->Connect(none.get(), none.get(), none.get(), none.get());
    if (FAILED(hr))
        return ReportFailure(hr);
    ComPtr<ITaskFolder> folder;
    hr = service->GetFolder(CBstr(kRootFolder).get(), folder.put());
    if (FAILED(hr))
        return ReportFailure(hr);
    // Replaces an earlier definition; a task that does not exist is normal.
    folder->DeleteTask(CBstr(taskName).get(), 0);
    ComPtr<ITaskDefinition> definition;
    hr = service->NewTask(0, definition.put());
    service.reset();
    if (FAILED(hr))
        return ReportFailure(hr);

    ITaskDefinition* task = definition.get();
    const std::function<HRESULT()> steps[] = {
        [&] { return SetAuthor(task); },
        [&] { return SetSettings(task); },
        [&] { return SetHighestRunLevel(task); },
        [&] { return AddLogonTrigger(task); },
        [&] { return AddExecAction(task, programPath, arguments); },
    };
    for (const auto& step : steps) {
        hr = step();
        if (FAILED(hr))
            return ReportFailure(hr);
    }

    // Registered for the Users group, so it runs for whoever logs on.
    CVariant group(kUsersGroupSid);
    CVariant noPassword;
    CVariant emptySecurity(L"");
    ComPtr<IRegisteredTask> registered;
    hr = folder->RegisterTaskDefinition(CBstr(taskName).get(), task, TASK_CREATE_OR_UPDATE, group.get(),
                                              noPassword.get(), TASK_LOGON_GROUP, emptySecurity.get(),
                                              registered.put());
    if (FAILED(hr)) {
        DebugPrint(L"ERROR saving Task Scheduler task - %x", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

bool DeleteStartupTask(const TaskServiceFactory& factory)
{
    ComPtr<ITaskService> service;
    if (FAILED(factory(service.put())))
        return false;
    CVariant none;
    if (FAILED(service->Connect(none.get(), none.get(), none.get(), none.get())))
        return false;
    ComPtr<ITaskFolder> folder;
    HRESULT hr = service->GetFolder(CBstr(kRootFolder).get(), folder.put());
    if (FAILED(hr)) {
        DebugPrint(L"Cannot get Root Folder pointer: %x\nEFFECT: Can not set Drovenix to start at login with elevated "
                   L"rights!",
                   static_cast<unsigned>(hr));
        return false;
    }
    // A task that is not there counts as deleted.
    folder->DeleteTask(CBstr(kStartupTaskName).get(), 0);
    return true;
}

bool CreateStartupTask(const wchar_t* taskName, const wchar_t* programPath, const wchar_t* arguments)
{
    return CreateStartupTask(CreateTaskService, taskName, programPath, arguments);
}

bool DeleteStartupTask() { return DeleteStartupTask(CreateTaskService); }
