/*
 * Builds the tree of fake Task Scheduler COM objects that a test gives to the task code, from the
 * service down to triggers and actions. Overridden methods turn their arguments into text and pass
 * them to CComStubSupport::Record, which appends an entry to the log behind g_pLog and chooses the
 * result. Methods that return an object then create it through HandOut, only if that result is a
 * success. A CTaskSchedulerDouble must be alive from the first Create call until the last object
 * is released, because calls, constructors and destructors all write through g_pLog.
 */
#include "tests/win/tray/task_scheduler_double.h"

#include <cwchar>

#include "tests/win/tray/task_scheduler_stubs.h"

namespace {

// Borrowed pointer to the m_log of the installed CTaskSchedulerDouble. The COM objects hold no log
// pointer of their own and reach the log through this one.
TaskSchedulerLog* g_pLog = nullptr;

// Keeps a null BSTR apart from an empty one in the log: null gives "(null)", an empty string gives
// no text.
std::wstring Text(BSTR text) { return text ? std::wstring(text) : L"(null)"; }

// The prefix tells an absent argument from a string one: VT_EMPTY gives "empty", while a VT_BSTR
// holding "abc" gives "bstr:abc".
std::wstring Text(const VARIANT& value)
{
    if (value.vt == VT_EMPTY)
        return L"empty";
    if (value.vt == VT_BSTR)
        return L"bstr:" + Text(value.bstrVal);
    // Other types show their type number and not their value, so a VT_I4 holding 7 becomes "vt3".
    return L"vt" + std::to_wstring(value.vt);
}

// Also takes VARIANT_BOOL and the task enums by implicit conversion to long, so VARIANT_TRUE is
// logged as "-1".
std::wstring Text(long number) { return std::to_wstring(number); }

// Takes the result of Record as hr, so the call is logged before the object exists. The new object
// starts with one reference, which belongs to the caller; on failure the caller gets null and the
// same hr.
template <typename Object, typename Interface>
HRESULT HandOut(HRESULT hr, Interface** out)
{
    *out = SUCCEEDED(hr) ? new Object : nullptr;
    return hr;
}

// A QueryInterface that logs (and may fail) the request for the item's own
// interface, as the task code makes it.
template <typename Query>
HRESULT RecordedQuery(bool logged, const wchar_t* method, const wchar_t* wanted, void** object, Query query)
{
    if (logged) {
        HRESULT hr = CComStubSupport::Record(method, wanted);
        // A chosen failure skips the real query, so no reference is added and the caller still
        // holds just the one it had.
        if (FAILED(hr)) {
            *object = nullptr;
            return hr;
        }
    }
    return query();
}

// The doubles in this file share one pattern: the destructor logs "~" plus the interface name,
// which puts the moment of the final Release in order among the other calls.
class CRegistrationInfoDouble : public CRegistrationInfoStub {
public:
    ~CRegistrationInfoDouble() override { Record(L"~IRegistrationInfo", L""); }
    HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override
    {
        return Record(L"IRegistrationInfo::put_Author", Text(author));
    }
};

class CTaskSettingsDouble : public CTaskSettingsStub {
public:
    ~CTaskSettingsDouble() override { Record(L"~ITaskSettings", L""); }
    HRESULT STDMETHODCALLTYPE put_StartWhenAvailable(VARIANT_BOOL value) override
    {
        return Record(L"ITaskSettings::put_StartWhenAvailable", Text(value));
    }
    HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override
    {
        return Record(L"ITaskSettings::put_ExecutionTimeLimit", Text(limit));
    }
    HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL value) override
    {
        return Record(L"ITaskSettings::put_DisallowStartIfOnBatteries", Text(value));
    }
    HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL value) override
    {
        return Record(L"ITaskSettings::put_StopIfGoingOnBatteries", Text(value));
    }
    HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY policy) override
    {
        return Record(L"ITaskSettings::put_MultipleInstances", Text(policy));
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override
    {
        return Record(L"ITaskSettings::put_Enabled", Text(value));
    }
};

class CPrincipalDouble : public CPrincipalStub {
public:
    ~CPrincipalDouble() override { Record(L"~IPrincipal", L""); }
    HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override
    {
        return Record(L"IPrincipal::put_RunLevel", Text(level));
    }
};

class CLogonTriggerDouble : public CLogonTriggerStub {
public:
    ~CLogonTriggerDouble() override { Record(L"~ILogonTrigger", L""); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Only a request for ILogonTrigger is logged and can fail; other interface ids go straight
        // to the stub's query.
        return RecordedQuery(riid == __uuidof(ILogonTrigger), L"ITrigger::QueryInterface", L"ILogonTrigger", object,
                             [&] { return CLogonTriggerStub::QueryInterface(riid, object); });
    }
    // Logged under ILogonTrigger although the stub uses ITrigger for this method, so failAt must
    // be "ILogonTrigger::put_Id" to hit it.
    HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return Record(L"ILogonTrigger::put_Id", Text(id)); }
    HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) override
    {
        return Record(L"ILogonTrigger::put_UserId", Text(user));
    }
};

class CTriggerCollectionDouble : public CTriggerCollectionStub {
public:
    ~CTriggerCollectionDouble() override { Record(L"~ITriggerCollection", L""); }
    HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override
    {
        // The requested type is only logged; the result is a log-on trigger whatever was asked
        // for. TASK_TRIGGER_LOGON appears as "ITriggerCollection::Create(9)".
        return HandOut<CLogonTriggerDouble>(Record(L"ITriggerCollection::Create", Text(type)), trigger);
    }
};

class CExecActionDouble : public CExecActionStub {
public:
    ~CExecActionDouble() override { Record(L"~IExecAction", L""); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return RecordedQuery(riid == __uuidof(IExecAction), L"IAction::QueryInterface", L"IExecAction", object,
                             [&] { return CExecActionStub::QueryInterface(riid, object); });
    }
    HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override { return Record(L"IExecAction::put_Path", Text(path)); }
    HRESULT STDMETHODCALLTYPE put_Arguments(BSTR arguments) override
    {
        return Record(L"IExecAction::put_Arguments", Text(arguments));
    }
};

class CActionCollectionDouble : public CActionCollectionStub {
public:
    ~CActionCollectionDouble() override { Record(L"~IActionCollection", L""); }
    HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override
    {
        return HandOut<CExecActionDouble>(Record(L"IActionCollection::Create", Text(type)), action);
    }
};

class CTaskDefinitionDouble : public CTaskDefinitionStub {
public:
    ~CTaskDefinitionDouble() override { Record(L"~ITaskDefinition", L""); }
    // Like the other getters here, makes a new object on each call and keeps no reference to it,
    // so two calls give two objects that the caller must release separately.
    HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override
    {
        return HandOut<CRegistrationInfoDouble>(Record(L"ITaskDefinition::get_RegistrationInfo", L""), info);
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override
    {
        return HandOut<CTaskSettingsDouble>(Record(L"ITaskDefinition::get_Settings", L""), settings);
    }
    HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal** principal) override
    {
        return HandOut<CPrincipalDouble>(Record(L"ITaskDefinition::get_Principal", L""), principal);
    }
    HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override
    {
        return HandOut<CTriggerCollectionDouble>(Record(L"ITaskDefinition::get_Triggers", L""), triggers);
    }
    HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override
    {
        return HandOut<CActionCollectionDouble>(Record(L"ITaskDefinition::get_Actions", L""), actions);
    }
};

class CRegisteredTaskDouble : public CRegisteredTaskStub {
public:
    ~CRegisteredTaskDouble() override { Record(L"~IRegisteredTask", L""); }
};

class CTaskFolderDouble : public CTaskFolderStub {
public:
    ~CTaskFolderDouble() override { Record(L"~ITaskFolder", L""); }
    HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override
    {
        return Record(L"ITaskFolder::DeleteTask", Text(name) + L"," + Text(flags));
    }
    HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags,
                                                     VARIANT user, VARIANT password, TASK_LOGON_TYPE logon,
                                                     VARIANT sddl, IRegisteredTask** task) override
    {
        // Compares addresses only, to show whether the definition being registered is the one
        // NewTask last handed out.
        std::wstring which = definition == g_pLog->pNewDefinition ? L"new definition" : L"other definition";
        HRESULT hr = Record(L"ITaskFolder::RegisterTaskDefinition",
                            Text(path) + L"," + which + L"," + Text(flags) + L"," + Text(user) + L"," +
                                Text(password) + L"," + Text(logon) + L"," + Text(sddl));
        return HandOut<CRegisteredTaskDouble>(hr, task);
    }
};

class CTaskServiceDouble : public CTaskServiceStub {
public:
    ~CTaskServiceDouble() override { Record(L"~ITaskService", L""); }
    HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override
    {
        return Record(L"ITaskService::Connect",
                      Text(server) + L"," + Text(user) + L"," + Text(domain) + L"," + Text(password));
    }
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override
    {
        return HandOut<CTaskFolderDouble>(Record(L"ITaskService::GetFolder", Text(path)), folder);
    }
    HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override
    {
        HRESULT hr = HandOut<CTaskDefinitionDouble>(Record(L"ITaskService::NewTask", Text(long(flags))), definition);
        // Stored without AddRef, so the log does not keep the definition alive and liveObjects
        // still reveals a missing Release. After a failed NewTask this is null.
        g_pLog->pNewDefinition = *definition;
        return hr;
    }
};

} // namespace

HRESULT CComStubSupport::Record(const std::wstring& method, const std::wstring& values)
{
    // Logged before the failure is chosen, so a failing call appears in the log too. Destructor
    // entries have no parentheses: "~ITaskFolder" against "ITaskService::NewTask(0)".
    g_pLog->calls.push_back(method[0] == L'~' ? method : method + L"(" + values + L")");
    // Compares the bare method name without its values, so every call of the chosen method fails,
    // not just the first.
    return method == g_pLog->failAt ? g_pLog->failure : S_OK;
}

HRESULT CComStubSupport::Unexpected(const wchar_t* method)
{
    // Does not look at failAt: the result is E_NOTIMPL whichever method was chosen to fail.
    g_pLog->calls.push_back(std::wstring(L"UNEXPECTED ") + method);
    return E_NOTIMPL;
}

void CComStubSupport::ObjectCreated() { ++g_pLog->liveObjects; }
void CComStubSupport::ObjectDestroyed() { --g_pLog->liveObjects; }

// Only one instance may be installed at a time, since a second would redirect g_pLog and the
// destructor of either clears it.
CTaskSchedulerDouble::CTaskSchedulerDouble(std::wstring failAt)
{
    m_log.failAt = std::move(failAt);
    g_pLog = &m_log;
}

CTaskSchedulerDouble::~CTaskSchedulerDouble() { g_pLog = nullptr; }

// Choosing "CoCreateInstance" as failAt makes this return E_ACCESSDENIED with a null service.
HRESULT CTaskSchedulerDouble::Create(ITaskService** service)
{
    return HandOut<CTaskServiceDouble>(CComStubSupport::Record(L"CoCreateInstance", L"TaskScheduler"), service);
}
