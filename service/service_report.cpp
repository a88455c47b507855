#include "service/service_report.h"

#include "common/win32/unique_handle.h"
#include "service/event_messages.h"

namespace {

using UniqueEventSource = UniqueHandle<NullHandleTraits<HANDLE, DeregisterEventSource>>;

class CSystemReportSink final : public IServiceReportSink {
public:
    void SetStatus(SERVICE_STATUS_HANDLE hStatus, const SERVICE_STATUS& status) override
    {
        SERVICE_STATUS copy = status;
        SetServiceStatus(hStatus, &copy);
    }

    void WriteEvent(const wchar_t* source, WORD type, const wchar_t* serviceName, const wchar_t* message) override
    {
        // Every entry is the one message of velmosvc's message table, whose
        // text joins the two insertion strings; without the registered
        // message file the strings are still there to read.
        UniqueEventSource hEventSource(RegisterEventSourceW(nullptr, source));
        if (!hEventSource)
            return;
        const wchar_t* strings[2] = {serviceName, message};
        ReportEventW(hEventSource.get(), type, 0, MSG_SERVICE_EVENT, nullptr, 2, 0, strings, nullptr);
    }
};

IServiceReportSink* g_pReportSink = nullptr;

} // namespace

IServiceReportSink& ServiceReportSink()
{
    static CSystemReportSink systemSink;
    return g_pReportSink ? *g_pReportSink : systemSink;
}

void SetServiceReportSink(IServiceReportSink* sink) { g_pReportSink = sink; }
