/*
 * Provides the COM plumbing once, in CStubBase, and builds on it one class per Task Scheduler
 * interface whose methods report the call through Unexpected. A double derives from the matching
 * class and overrides the few methods it wants to record, so a call to anything else still lands
 * here and shows up in the log. CComStubSupport only declares the logging and counting functions;
 * their definitions sit beside the log they write to. Objects are born with one reference and
 * delete themselves when the last is released. The unexpected methods leave their output
 * parameters untouched, so a caller must look at the HRESULT before it reads them.
 */
#pragma once
// Stand-ins for every method of the Task Scheduler interfaces that a test
// double does not expect: each is logged as unexpected and fails. The double
// derives from these and overrides what the log-on task uses.
#include <windows.h>
#include <taskschd.h>

#include <string>

#include "tray/logon_trigger.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Recording and failing calls, reference counts and live objects; the test
// double provides it.
class CComStubSupport {
public:
    // The COM interfaces declare no virtual destructor, so this one is what lets ~CStubBase be
    // marked override and lets "delete this" in Release run the destructor of the most derived
    // double. Without it the "~" entries of the doubles would not be logged.
    virtual ~CComStubSupport() = default;

    // Logs the call; returns the failure chosen for it, or S_OK.
    static HRESULT Record(const std::wstring& method, const std::wstring& values);
    // Takes the full "Interface::Method" name and always returns a failure code, so a stub can log
    // and return in one statement.
    static HRESULT Unexpected(const wchar_t* method);
    // Called from the constructor and destructor of CStubBase and nowhere else, so the two calls
    // pair up once per object. A difference left at the end of a test means an object still has
    // references.
    static void ObjectCreated();
    static void ObjectDestroyed();
};

template <typename I>
class CStubBase : public I, protected CComStubSupport {
public:
    // Counting in the common base covers each double without any code of its own.
    CStubBase() { ObjectCreated(); }
    // Base destructors run after derived ones, so a double's "~" entry is already in the log when
    // the live count goes down.
    ~CStubBase() override { ObjectDestroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(I) || IsBase(riid)) {
            *object = static_cast<I*>(this);
            // The pointer handed out is a further reference that the caller must release. An
            // object fresh from HandOut has count 1, goes to 2 here, and so needs two Release
            // calls before it is deleted.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        // The output pointer is cleared first, as COM requires of a failed query, so the caller
        // cannot go on to use or release a stale pointer.
        return E_NOINTERFACE;
    }
    // A plain increment without interlocking, so an object must be used from one thread at a time.
    // The same holds for Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because m_references is gone once the object has
        // deleted itself, and the return statement still needs the value.
        ULONG left = --m_references;
        // The delete runs the double's destructor, which logs through the installed log, so the
        // last Release has to happen while that log is still in place.
        if (left == 0)
            delete this;
        return left;
    }
    // The four IDispatch methods serve late-bound callers such as scripts. C++ code calls the
    // interfaces through their vtables, so a use of these is reported as unexpected.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return Unexpected(L"IDispatch::GetTypeInfoCount"); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override
    {
        return Unexpected(L"IDispatch::GetTypeInfo");
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return Unexpected(L"IDispatch::GetIDsOfNames");
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return Unexpected(L"IDispatch::Invoke");
    }

protected:
    virtual bool IsBase(REFIID) const { return false; }

private:
    // Starts at 1, not 0, so that the pointer from new already counts as the caller's reference
    // and HandOut needs no AddRef.
    ULONG m_references = 1;
};

// The double replaces Connect, GetFolder and NewTask, which leaves the connection queries and
// GetRunningTasks to report here. As in the classes below, each pure virtual method of the
// interface needs a body, or the double could not be created with new; override makes the compiler
// check each signature against the SDK header.
class CTaskServiceStub : public CStubBase<ITaskService> {
public:
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder **folder) override { return this->Unexpected(L"ITaskService::GetFolder"); }
    HRESULT STDMETHODCALLTYPE GetRunningTasks(LONG flags, IRunningTaskCollection **tasks) override { return this->Unexpected(L"ITaskService::GetRunningTasks"); }
    HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition **definition) override { return this->Unexpected(L"ITaskService::NewTask"); }
    HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override { return this->Unexpected(L"ITaskService::Connect"); }
    // Code that asks whether it is connected gets E_NOTIMPL and an unwritten flag, even after a
    // successful Connect on the double, because the double keeps no connection state.
    HRESULT STDMETHODCALLTYPE get_Connected(VARIANT_BOOL *connected) override { return this->Unexpected(L"ITaskService::get_Connected"); }
    HRESULT STDMETHODCALLTYPE get_TargetServer(BSTR *server) override { return this->Unexpected(L"ITaskService::get_TargetServer"); }
    HRESULT STDMETHODCALLTYPE get_ConnectedUser(BSTR *user) override { return this->Unexpected(L"ITaskService::get_ConnectedUser"); }
    HRESULT STDMETHODCALLTYPE get_ConnectedDomain(BSTR *domain) override { return this->Unexpected(L"ITaskService::get_ConnectedDomain"); }
    HRESULT STDMETHODCALLTYPE get_HighestVersion(DWORD *version) override { return this->Unexpected(L"ITaskService::get_HighestVersion"); }
};

// The double replaces DeleteTask and RegisterTaskDefinition. Looking up, listing or creating tasks
// and folders by other means is reported as unexpected.
class CTaskFolderStub : public CStubBase<ITaskFolder> {
public:
    HRESULT STDMETHODCALLTYPE get_Name(BSTR *name) override { return this->Unexpected(L"ITaskFolder::get_Name"); }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR *path) override { return this->Unexpected(L"ITaskFolder::get_Path"); }
    // Named ITaskFolder::GetFolder in the log, which keeps it apart from ITaskService::GetFolder,
    // the recorded way to reach a folder.
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder **folder) override { return this->Unexpected(L"ITaskFolder::GetFolder"); }
    HRESULT STDMETHODCALLTYPE GetFolders(LONG flags, ITaskFolderCollection **folders) override { return this->Unexpected(L"ITaskFolder::GetFolders"); }
    HRESULT STDMETHODCALLTYPE CreateFolder(BSTR name, VARIANT sddl, ITaskFolder **folder) override { return this->Unexpected(L"ITaskFolder::CreateFolder"); }
    HRESULT STDMETHODCALLTYPE DeleteFolder(BSTR name, LONG flags) override { return this->Unexpected(L"ITaskFolder::DeleteFolder"); }
    // A check for an existing task ends here with E_NOTIMPL, not with a "not found" code, so a
    // caller that tells the two apart will take its general error path.
    HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask **task) override { return this->Unexpected(L"ITaskFolder::GetTask"); }
    HRESULT STDMETHODCALLTYPE GetTasks(LONG flags, IRegisteredTaskCollection **tasks) override { return this->Unexpected(L"ITaskFolder::GetTasks"); }
    HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override { return this->Unexpected(L"ITaskFolder::DeleteTask"); }
    // Registration from XML text is a separate method from RegisterTaskDefinition and stays
    // unexpected, so a switch from one to the other shows up in the log.
    HRESULT STDMETHODCALLTYPE RegisterTask(BSTR path, BSTR xml, LONG flags, VARIANT user, VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl, IRegisteredTask **task) override { return this->Unexpected(L"ITaskFolder::RegisterTask"); }
    HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition *definition, LONG flags, VARIANT user, VARIANT password, TASK_LOGON_TYPE logon, VARIANT sddl, IRegisteredTask **task) override { return this->Unexpected(L"ITaskFolder::RegisterTaskDefinition"); }
    HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG info, BSTR *sddl) override { return this->Unexpected(L"ITaskFolder::GetSecurityDescriptor"); }
    HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR sddl, LONG flags) override { return this->Unexpected(L"ITaskFolder::SetSecurityDescriptor"); }
};

// The double replaces the five getters for registration info, triggers, settings, principal and
// actions. The matching setters stay unexpected: the caller is meant to change the object a getter
// returned, not to assign a new one.
class CTaskDefinitionStub : public CStubBase<ITaskDefinition> {
public:
    HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo **info) override { return this->Unexpected(L"ITaskDefinition::get_RegistrationInfo"); }
    HRESULT STDMETHODCALLTYPE put_RegistrationInfo(IRegistrationInfo *info) override { return this->Unexpected(L"ITaskDefinition::put_RegistrationInfo"); }
    HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection **triggers) override { return this->Unexpected(L"ITaskDefinition::get_Triggers"); }
    HRESULT STDMETHODCALLTYPE put_Triggers(ITriggerCollection *triggers) override { return this->Unexpected(L"ITaskDefinition::put_Triggers"); }
    HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings **settings) override { return this->Unexpected(L"ITaskDefinition::get_Settings"); }
    HRESULT STDMETHODCALLTYPE put_Settings(ITaskSettings *settings) override { return this->Unexpected(L"ITaskDefinition::put_Settings"); }
    HRESULT STDMETHODCALLTYPE get_Data(BSTR *data) override { return this->Unexpected(L"ITaskDefinition::get_Data"); }
    HRESULT STDMETHODCALLTYPE put_Data(BSTR data) override { return this->Unexpected(L"ITaskDefinition::put_Data"); }
    HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal **principal) override { return this->Unexpected(L"ITaskDefinition::get_Principal"); }
    HRESULT STDMETHODCALLTYPE put_Principal(IPrincipal *principal) override { return this->Unexpected(L"ITaskDefinition::put_Principal"); }
    HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection **actions) override { return this->Unexpected(L"ITaskDefinition::get_Actions"); }
    HRESULT STDMETHODCALLTYPE put_Actions(IActionCollection *actions) override { return this->Unexpected(L"ITaskDefinition::put_Actions"); }
    // The double builds no XML from the values it was given, so a test checks the recorded calls
    // and not a finished task document.
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override { return this->Unexpected(L"ITaskDefinition::get_XmlText"); }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override { return this->Unexpected(L"ITaskDefinition::put_XmlText"); }
};

// Only put_Author is replaced by the double. Filling in another field, for example the
// description, adds "UNEXPECTED IRegistrationInfo::put_Description" to the log.
class CRegistrationInfoStub : public CStubBase<IRegistrationInfo> {
public:
    HRESULT STDMETHODCALLTYPE get_Description(BSTR *description) override { return this->Unexpected(L"IRegistrationInfo::get_Description"); }
    HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override { return this->Unexpected(L"IRegistrationInfo::put_Description"); }
    HRESULT STDMETHODCALLTYPE get_Author(BSTR *author) override { return this->Unexpected(L"IRegistrationInfo::get_Author"); }
    HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override { return this->Unexpected(L"IRegistrationInfo::put_Author"); }
    HRESULT STDMETHODCALLTYPE get_Version(BSTR *version) override { return this->Unexpected(L"IRegistrationInfo::get_Version"); }
    HRESULT STDMETHODCALLTYPE put_Version(BSTR version) override { return this->Unexpected(L"IRegistrationInfo::put_Version"); }
    HRESULT STDMETHODCALLTYPE get_Date(BSTR *date) override { return this->Unexpected(L"IRegistrationInfo::get_Date"); }
    HRESULT STDMETHODCALLTYPE put_Date(BSTR date) override { return this->Unexpected(L"IRegistrationInfo::put_Date"); }
    HRESULT STDMETHODCALLTYPE get_Documentation(BSTR *doc) override { return this->Unexpected(L"IRegistrationInfo::get_Documentation"); }
    HRESULT STDMETHODCALLTYPE put_Documentation(BSTR doc) override { return this->Unexpected(L"IRegistrationInfo::put_Documentation"); }
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override { return this->Unexpected(L"IRegistrationInfo::get_XmlText"); }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override { return this->Unexpected(L"IRegistrationInfo::put_XmlText"); }
    HRESULT STDMETHODCALLTYPE get_URI(BSTR *uri) override { return this->Unexpected(L"IRegistrationInfo::get_URI"); }
    HRESULT STDMETHODCALLTYPE put_URI(BSTR uri) override { return this->Unexpected(L"IRegistrationInfo::put_URI"); }
    // The security descriptor travels as a VARIANT where the other properties of this interface
    // use BSTR. The parameter type has to stay that way for override to match.
    HRESULT STDMETHODCALLTYPE get_SecurityDescriptor(VARIANT *sddl) override { return this->Unexpected(L"IRegistrationInfo::get_SecurityDescriptor"); }
    HRESULT STDMETHODCALLTYPE put_SecurityDescriptor(VARIANT sddl) override { return this->Unexpected(L"IRegistrationInfo::put_SecurityDescriptor"); }
    HRESULT STDMETHODCALLTYPE get_Source(BSTR *source) override { return this->Unexpected(L"IRegistrationInfo::get_Source"); }
    HRESULT STDMETHODCALLTYPE put_Source(BSTR source) override { return this->Unexpected(L"IRegistrationInfo::put_Source"); }
};

// The double replaces six setters: StartWhenAvailable, ExecutionTimeLimit,
// DisallowStartIfOnBatteries, StopIfGoingOnBatteries, MultipleInstances and Enabled. When the task
// code starts to set another option, its setter must be overridden in CTaskSettingsDouble, or the
// call returns E_NOTIMPL.
class CTaskSettingsStub : public CStubBase<ITaskSettings> {
public:
    HRESULT STDMETHODCALLTYPE get_AllowDemandStart(VARIANT_BOOL *allow) override { return this->Unexpected(L"ITaskSettings::get_AllowDemandStart"); }
    HRESULT STDMETHODCALLTYPE put_AllowDemandStart(VARIANT_BOOL allow) override { return this->Unexpected(L"ITaskSettings::put_AllowDemandStart"); }
    HRESULT STDMETHODCALLTYPE get_RestartInterval(BSTR *interval) override { return this->Unexpected(L"ITaskSettings::get_RestartInterval"); }
    HRESULT STDMETHODCALLTYPE put_RestartInterval(BSTR interval) override { return this->Unexpected(L"ITaskSettings::put_RestartInterval"); }
    HRESULT STDMETHODCALLTYPE get_RestartCount(INT *count) override { return this->Unexpected(L"ITaskSettings::get_RestartCount"); }
    HRESULT STDMETHODCALLTYPE put_RestartCount(INT count) override { return this->Unexpected(L"ITaskSettings::put_RestartCount"); }
    // The getter stays unexpected although the double records the setter. Values are logged, not
    // stored, so nothing could be read back, and the same goes for the other recorded settings.
    HRESULT STDMETHODCALLTYPE get_MultipleInstances(TASK_INSTANCES_POLICY *policy) override { return this->Unexpected(L"ITaskSettings::get_MultipleInstances"); }
    HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY policy) override { return this->Unexpected(L"ITaskSettings::put_MultipleInstances"); }
    HRESULT STDMETHODCALLTYPE get_StopIfGoingOnBatteries(VARIANT_BOOL *stop) override { return this->Unexpected(L"ITaskSettings::get_StopIfGoingOnBatteries"); }
    HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL stop) override { return this->Unexpected(L"ITaskSettings::put_StopIfGoingOnBatteries"); }
    HRESULT STDMETHODCALLTYPE get_DisallowStartIfOnBatteries(VARIANT_BOOL *disallow) override { return this->Unexpected(L"ITaskSettings::get_DisallowStartIfOnBatteries"); }
    HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override { return this->Unexpected(L"ITaskSettings::put_DisallowStartIfOnBatteries"); }
    HRESULT STDMETHODCALLTYPE get_AllowHardTerminate(VARIANT_BOOL *allow) override { return this->Unexpected(L"ITaskSettings::get_AllowHardTerminate"); }
    HRESULT STDMETHODCALLTYPE put_AllowHardTerminate(VARIANT_BOOL allow) override { return this->Unexpected(L"ITaskSettings::put_AllowHardTerminate"); }
    HRESULT STDMETHODCALLTYPE get_StartWhenAvailable(VARIANT_BOOL *start) override { return this->Unexpected(L"ITaskSettings::get_StartWhenAvailable"); }
    HRESULT STDMETHODCALLTYPE put_StartWhenAvailable(VARIANT_BOOL start) override { return this->Unexpected(L"ITaskSettings::put_StartWhenAvailable"); }
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override { return this->Unexpected(L"ITaskSettings::get_XmlText"); }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override { return this->Unexpected(L"ITaskSettings::put_XmlText"); }
    HRESULT STDMETHODCALLTYPE get_RunOnlyIfNetworkAvailable(VARIANT_BOOL *run) override { return this->Unexpected(L"ITaskSettings::get_RunOnlyIfNetworkAvailable"); }
    HRESULT STDMETHODCALLTYPE put_RunOnlyIfNetworkAvailable(VARIANT_BOOL run) override { return this->Unexpected(L"ITaskSettings::put_RunOnlyIfNetworkAvailable"); }
    HRESULT STDMETHODCALLTYPE get_ExecutionTimeLimit(BSTR *limit) override { return this->Unexpected(L"ITaskSettings::get_ExecutionTimeLimit"); }
    HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override { return this->Unexpected(L"ITaskSettings::put_ExecutionTimeLimit"); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL *enabled) override { return this->Unexpected(L"ITaskSettings::get_Enabled"); }
    // Applies to the task's settings. IRegisteredTask and ITrigger have a put_Enabled too, and the
    // interface name in the log entry tells the three apart.
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override { return this->Unexpected(L"ITaskSettings::put_Enabled"); }
    HRESULT STDMETHODCALLTYPE get_DeleteExpiredTaskAfter(BSTR *delay) override { return this->Unexpected(L"ITaskSettings::get_DeleteExpiredTaskAfter"); }
    HRESULT STDMETHODCALLTYPE put_DeleteExpiredTaskAfter(BSTR delay) override { return this->Unexpected(L"ITaskSettings::put_DeleteExpiredTaskAfter"); }
    HRESULT STDMETHODCALLTYPE get_Priority(INT *priority) override { return this->Unexpected(L"ITaskSettings::get_Priority"); }
    HRESULT STDMETHODCALLTYPE put_Priority(INT priority) override { return this->Unexpected(L"ITaskSettings::put_Priority"); }
    HRESULT STDMETHODCALLTYPE get_Compatibility(TASK_COMPATIBILITY *level) override { return this->Unexpected(L"ITaskSettings::get_Compatibility"); }
    HRESULT STDMETHODCALLTYPE put_Compatibility(TASK_COMPATIBILITY level) override { return this->Unexpected(L"ITaskSettings::put_Compatibility"); }
    HRESULT STDMETHODCALLTYPE get_Hidden(VARIANT_BOOL *hidden) override { return this->Unexpected(L"ITaskSettings::get_Hidden"); }
    HRESULT STDMETHODCALLTYPE put_Hidden(VARIANT_BOOL hidden) override { return this->Unexpected(L"ITaskSettings::put_Hidden"); }
    HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings **settings) override { return this->Unexpected(L"ITaskSettings::get_IdleSettings"); }
    HRESULT STDMETHODCALLTYPE put_IdleSettings(IIdleSettings *settings) override { return this->Unexpected(L"ITaskSettings::put_IdleSettings"); }
    HRESULT STDMETHODCALLTYPE get_RunOnlyIfIdle(VARIANT_BOOL *run) override { return this->Unexpected(L"ITaskSettings::get_RunOnlyIfIdle"); }
    HRESULT STDMETHODCALLTYPE put_RunOnlyIfIdle(VARIANT_BOOL run) override { return this->Unexpected(L"ITaskSettings::put_RunOnlyIfIdle"); }
    HRESULT STDMETHODCALLTYPE get_WakeToRun(VARIANT_BOOL *wake) override { return this->Unexpected(L"ITaskSettings::get_WakeToRun"); }
    HRESULT STDMETHODCALLTYPE put_WakeToRun(VARIANT_BOOL wake) override { return this->Unexpected(L"ITaskSettings::put_WakeToRun"); }
    HRESULT STDMETHODCALLTYPE get_NetworkSettings(INetworkSettings **settings) override { return this->Unexpected(L"ITaskSettings::get_NetworkSettings"); }
    HRESULT STDMETHODCALLTYPE put_NetworkSettings(INetworkSettings *settings) override { return this->Unexpected(L"ITaskSettings::put_NetworkSettings"); }
};

// Only put_RunLevel is replaced by the double, so a run level is the one thing the task code can
// set on the principal without an unexpected entry.
class CPrincipalStub : public CStubBase<IPrincipal> {
public:
    HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return this->Unexpected(L"IPrincipal::get_Id"); }
    HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return this->Unexpected(L"IPrincipal::put_Id"); }
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR *name) override { return this->Unexpected(L"IPrincipal::get_DisplayName"); }
    HRESULT STDMETHODCALLTYPE put_DisplayName(BSTR name) override { return this->Unexpected(L"IPrincipal::put_DisplayName"); }
    HRESULT STDMETHODCALLTYPE get_UserId(BSTR *user) override { return this->Unexpected(L"IPrincipal::get_UserId"); }
    // Distinct from ILogonTrigger::put_UserId, which the double records. Setting the user on the
    // principal instead of on the trigger is therefore visible as an unexpected call.
    HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) override { return this->Unexpected(L"IPrincipal::put_UserId"); }
    HRESULT STDMETHODCALLTYPE get_LogonType(TASK_LOGON_TYPE *logon) override { return this->Unexpected(L"IPrincipal::get_LogonType"); }
    HRESULT STDMETHODCALLTYPE put_LogonType(TASK_LOGON_TYPE logon) override { return this->Unexpected(L"IPrincipal::put_LogonType"); }
    HRESULT STDMETHODCALLTYPE get_GroupId(BSTR *group) override { return this->Unexpected(L"IPrincipal::get_GroupId"); }
    HRESULT STDMETHODCALLTYPE put_GroupId(BSTR group) override { return this->Unexpected(L"IPrincipal::put_GroupId"); }
    HRESULT STDMETHODCALLTYPE get_RunLevel(TASK_RUNLEVEL_TYPE *level) override { return this->Unexpected(L"IPrincipal::get_RunLevel"); }
    HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override { return this->Unexpected(L"IPrincipal::put_RunLevel"); }
};

// Only Create is replaced by the double. It passes the new trigger to the caller and keeps none,
// so counting, indexing and removing have nothing to work on and stay unexpected.
class CTriggerCollectionStub : public CStubBase<ITriggerCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG *count) override { return this->Unexpected(L"ITriggerCollection::get_Count"); }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger **trigger) override { return this->Unexpected(L"ITriggerCollection::get_Item"); }
    // The doubled underscore comes from the get_ prefix in front of the property name _NewEnum,
    // the standard COM enumerator property.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **penum) override { return this->Unexpected(L"ITriggerCollection::get__NewEnum"); }
    HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger **trigger) override { return this->Unexpected(L"ITriggerCollection::Create"); }
    HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override { return this->Unexpected(L"ITriggerCollection::Remove"); }
    HRESULT STDMETHODCALLTYPE Clear() override { return this->Unexpected(L"ITriggerCollection::Clear"); }
};

// Follows the trigger collection: the double replaces Create alone and does not remember the
// actions it made.
class CActionCollectionStub : public CStubBase<IActionCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG *count) override { return this->Unexpected(L"IActionCollection::get_Count"); }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction **action) override { return this->Unexpected(L"IActionCollection::get_Item"); }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **penum) override { return this->Unexpected(L"IActionCollection::get__NewEnum"); }
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override { return this->Unexpected(L"IActionCollection::get_XmlText"); }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override { return this->Unexpected(L"IActionCollection::put_XmlText"); }
    HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE Type, IAction **action) override { return this->Unexpected(L"IActionCollection::Create"); }
    HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override { return this->Unexpected(L"IActionCollection::Remove"); }
    HRESULT STDMETHODCALLTYPE Clear() override { return this->Unexpected(L"IActionCollection::Clear"); }
    // The context is a property of the whole action collection, not of a single action, and the
    // double does not expect it to be read or set.
    HRESULT STDMETHODCALLTYPE get_Context(BSTR *ctx) override { return this->Unexpected(L"IActionCollection::get_Context"); }
    HRESULT STDMETHODCALLTYPE put_Context(BSTR ctx) override { return this->Unexpected(L"IActionCollection::put_Context"); }
};

// The double adds only a logging destructor, so each method below is reported if called. What a
// test can follow on a registered task is its creation by RegisterTaskDefinition and its release.
class CRegisteredTaskStub : public CStubBase<IRegisteredTask> {
public:
    HRESULT STDMETHODCALLTYPE get_Name(BSTR *name) override { return this->Unexpected(L"IRegisteredTask::get_Name"); }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR *path) override { return this->Unexpected(L"IRegisteredTask::get_Path"); }
    HRESULT STDMETHODCALLTYPE get_State(TASK_STATE *state) override { return this->Unexpected(L"IRegisteredTask::get_State"); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL *enabled) override { return this->Unexpected(L"IRegisteredTask::get_Enabled"); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override { return this->Unexpected(L"IRegisteredTask::put_Enabled"); }
    // Starting the task straight after registering it would appear as "UNEXPECTED
    // IRegisteredTask::Run", and the running-task pointer would stay unwritten.
    HRESULT STDMETHODCALLTYPE Run(VARIANT params, IRunningTask **task) override { return this->Unexpected(L"IRegisteredTask::Run"); }
    HRESULT STDMETHODCALLTYPE RunEx(VARIANT params, LONG flags, LONG sessionID, BSTR user, IRunningTask **task) override { return this->Unexpected(L"IRegisteredTask::RunEx"); }
    HRESULT STDMETHODCALLTYPE GetInstances(LONG flags, IRunningTaskCollection **tasks) override { return this->Unexpected(L"IRegisteredTask::GetInstances"); }
    HRESULT STDMETHODCALLTYPE get_LastRunTime(DATE *date) override { return this->Unexpected(L"IRegisteredTask::get_LastRunTime"); }
    HRESULT STDMETHODCALLTYPE get_LastTaskResult(LONG *result) override { return this->Unexpected(L"IRegisteredTask::get_LastTaskResult"); }
    HRESULT STDMETHODCALLTYPE get_NumberOfMissedRuns(LONG *runs) override { return this->Unexpected(L"IRegisteredTask::get_NumberOfMissedRuns"); }
    HRESULT STDMETHODCALLTYPE get_NextRunTime(DATE *date) override { return this->Unexpected(L"IRegisteredTask::get_NextRunTime"); }
    // Returns no definition, so the object passed to RegisterTaskDefinition cannot be fetched
    // again from the registered task.
    HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition **task) override { return this->Unexpected(L"IRegisteredTask::get_Definition"); }
    HRESULT STDMETHODCALLTYPE get_Xml(BSTR *xml) override { return this->Unexpected(L"IRegisteredTask::get_Xml"); }
    HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG info, BSTR *sddl) override { return this->Unexpected(L"IRegisteredTask::GetSecurityDescriptor"); }
    HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR sddl, LONG flags) override { return this->Unexpected(L"IRegisteredTask::SetSecurityDescriptor"); }
    HRESULT STDMETHODCALLTYPE Stop(LONG flags) override { return this->Unexpected(L"IRegisteredTask::Stop"); }
    // The const applies to the pointers themselves and not to the SYSTEMTIME values, since
    // LPSYSTEMTIME is already a pointer type. Neither the count nor the time array is written.
    HRESULT STDMETHODCALLTYPE GetRunTimes(const LPSYSTEMTIME start, const LPSYSTEMTIME end, DWORD *count, LPSYSTEMTIME *time) override { return this->Unexpected(L"IRegisteredTask::GetRunTimes"); }
};

template <typename I>
class CTriggerStubBase : public CStubBase<I> {
public:
    HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2 *type) override { return this->Unexpected(L"ITrigger::get_Type"); }
    HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return this->Unexpected(L"ITrigger::get_Id"); }
    // The log-on double overrides this and records it as ILogonTrigger::put_Id, so the ITrigger
    // name appears in the log only for a trigger class that does not.
    HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return this->Unexpected(L"ITrigger::put_Id"); }
    HRESULT STDMETHODCALLTYPE get_Repetition(IRepetitionPattern **repeat) override { return this->Unexpected(L"ITrigger::get_Repetition"); }
    HRESULT STDMETHODCALLTYPE put_Repetition(IRepetitionPattern *repeat) override { return this->Unexpected(L"ITrigger::put_Repetition"); }
    HRESULT STDMETHODCALLTYPE get_ExecutionTimeLimit(BSTR *limit) override { return this->Unexpected(L"ITrigger::get_ExecutionTimeLimit"); }
    // This limit belongs to the trigger, while the recorded one is
    // ITaskSettings::put_ExecutionTimeLimit. Setting it on the wrong object gives an unexpected
    // entry.
    HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override { return this->Unexpected(L"ITrigger::put_ExecutionTimeLimit"); }
    HRESULT STDMETHODCALLTYPE get_StartBoundary(BSTR *start) override { return this->Unexpected(L"ITrigger::get_StartBoundary"); }
    HRESULT STDMETHODCALLTYPE put_StartBoundary(BSTR start) override { return this->Unexpected(L"ITrigger::put_StartBoundary"); }
    HRESULT STDMETHODCALLTYPE get_EndBoundary(BSTR *end) override { return this->Unexpected(L"ITrigger::get_EndBoundary"); }
    HRESULT STDMETHODCALLTYPE put_EndBoundary(BSTR end) override { return this->Unexpected(L"ITrigger::put_EndBoundary"); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL *enabled) override { return this->Unexpected(L"ITrigger::get_Enabled"); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override { return this->Unexpected(L"ITrigger::put_Enabled"); }

protected:
    // ITriggerCollection::Create hands out an ITrigger pointer, and a query for that same
    // interface must succeed. Without this override CStubBase would answer E_NOINTERFACE for it.
    bool IsBase(REFIID riid) const override { return riid == __uuidof(ITrigger); }
};

// Adds what ILogonTrigger has beyond ITrigger; the double replaces put_UserId and the inherited
// put_Id. The base is a fixed type here and not dependent on a template parameter, so Unexpected
// is found without this->.
class CLogonTriggerStub : public CTriggerStubBase<ILogonTrigger> {
public:
    HRESULT STDMETHODCALLTYPE get_Delay(BSTR*) override { return Unexpected(L"ILogonTrigger::get_Delay"); }
    // A delayed start after log-on is not among the calls the double expects, so setting one is
    // reported and fails.
    HRESULT STDMETHODCALLTYPE put_Delay(BSTR) override { return Unexpected(L"ILogonTrigger::put_Delay"); }
    HRESULT STDMETHODCALLTYPE get_UserId(BSTR*) override { return Unexpected(L"ILogonTrigger::get_UserId"); }
    HRESULT STDMETHODCALLTYPE put_UserId(BSTR) override { return Unexpected(L"ILogonTrigger::put_UserId"); }
};

// Implements the IAction and IExecAction methods in one class, with no shared template as for
// triggers, because this is the only action type. The log keeps the declaring interface: get_Id,
// put_Id and get_Type appear under IAction, the rest under IExecAction. The double replaces
// put_Path and put_Arguments.
class CExecActionStub : public CStubBase<IExecAction> {
public:
    HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return this->Unexpected(L"IAction::get_Id"); }
    HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return this->Unexpected(L"IAction::put_Id"); }
    HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE *type) override { return this->Unexpected(L"IAction::get_Type"); }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR *path) override { return this->Unexpected(L"IExecAction::get_Path"); }
    HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override { return this->Unexpected(L"IExecAction::put_Path"); }
    HRESULT STDMETHODCALLTYPE get_Arguments(BSTR *argument) override { return this->Unexpected(L"IExecAction::get_Arguments"); }
    HRESULT STDMETHODCALLTYPE put_Arguments(BSTR argument) override { return this->Unexpected(L"IExecAction::put_Arguments"); }
    HRESULT STDMETHODCALLTYPE get_WorkingDirectory(BSTR *directory) override { return this->Unexpected(L"IExecAction::get_WorkingDirectory"); }
    // Only the path and arguments are expected, so giving the action a working directory needs an
    // override in CExecActionDouble first.
    HRESULT STDMETHODCALLTYPE put_WorkingDirectory(BSTR directory) override { return this->Unexpected(L"IExecAction::put_WorkingDirectory"); }

protected:
    // Same role as in the trigger stub: IActionCollection::Create returns an IAction pointer, so
    // the object must also answer to that id.
    bool IsBase(REFIID riid) const override { return riid == __uuidof(IAction); }
};

#pragma GCC diagnostic pop
