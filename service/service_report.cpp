#include "service/service_report.h"

#include "common/win32/unique_handle.h"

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
        // No message file is registered for the source: the entry carries its
        // text only as the two insertion strings.
        UniqueEventSource hEventSource(RegisterEventSourceW(nullptr, source));
        if (!hEventSource)
            return;
        const wchar_t* strings[2] = {serviceName, message};
        ReportEventW(hEventSource.get(), type, 0, 0, nullptr, 2, 0, strings, nullptr);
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
