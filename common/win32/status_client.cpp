#include "common/win32/status_client.h"

#include <algorithm>
#include <vector>

#include "common/product.h"
#include "common/status_wire.h"
#include "common/win32/service_control.h"
#include "common/win32/unique_handle.h"

namespace {

constexpr const wchar_t* kTooLarge = L"The service's status reply is too large; it is ignored";

DWORD Fail(DWORD error, std::wstring& message, const wchar_t* text)
{
    message = text;
    return error;
}

DWORD Remaining(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// How often a reader looks again for a pipe that is not there.
constexpr DWORD kAbsentPipePollMs = 50;

// The pipe's one instance may be serving another reader: wait for it. A
// pipe that is not there may be made again by the service (its name was
// held by another program, which let go): look for it until the deadline.
UniqueKernelHandle OpenPipe(const wchar_t* pipeName, ULONGLONG deadline)
{
    for (;;) {
        // Identification only: whoever serves the pipe cannot act as the
        // reader.
        UniqueKernelHandle pipe(CreateFileW(pipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                            nullptr));
        const DWORD error = GetLastError();
        if (pipe || (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND))
            return pipe;
        const DWORD wait = Remaining(deadline);
        if (error == ERROR_FILE_NOT_FOUND) {
            if (wait == 0) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return {};
            }
            Sleep(std::min(wait, kAbsentPipePollMs));
            continue;
        }
        if (wait == 0 || (!WaitNamedPipeW(pipeName, wait) && GetLastError() != ERROR_FILE_NOT_FOUND)) {
            SetLastError(ERROR_TIMEOUT);
            return {};
        }
    }
}

// One overlapped read that gives up at the deadline.
DWORD ReadSome(HANDLE pipe, HANDLE event, std::uint8_t* buffer, DWORD size, ULONGLONG deadline, DWORD& read)
{
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    read = 0;
    if (!ReadFile(pipe, buffer, size, nullptr, &overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return error;
        if (WaitForSingleObject(event, Remaining(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &read, TRUE);
            return ERROR_TIMEOUT;
        }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &read, FALSE))
        return GetLastError();
    return NO_ERROR;
}

} // namespace

DWORD ReadStatusPipe(const wchar_t* pipeName, DWORD serverProcessId, DWORD timeoutMs, EngineStatus& status,
                     std::wstring& message)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    UniqueKernelHandle pipe = OpenPipe(pipeName, deadline);
    if (!pipe) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return Fail(error, message,
                        L"The service runs but its status pipe is not there; the service's log says why");
        if (error == ERROR_TIMEOUT)
            return Fail(error, message, L"The service's status pipe stayed busy; try again");
        return Fail(error, message, L"The service's status pipe could not be opened");
    }
    ULONG serverPid = 0;
    if (serverProcessId && (!GetNamedPipeServerProcessId(pipe.get(), &serverPid) || serverPid != serverProcessId))
        return Fail(ERROR_ACCESS_DENIED, message, L"The status pipe is not served by the service; its answer is ignored");

    UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return Fail(GetLastError(), message, L"No event for reading the status pipe");
    std::vector<std::uint8_t> reply;
    std::size_t expected = 0;
    for (;;) {
        std::uint8_t chunk[16384];
        DWORD read = 0;
        const DWORD error = ReadSome(pipe.get(), event.get(), chunk, sizeof(chunk), deadline, read);
        reply.insert(reply.end(), chunk, chunk + read);
        if (!expected)
            expected = AnnouncedStatusLength(reply.data(), reply.size());
        if (expected > kMaxStatusReply || reply.size() > kMaxStatusReply)
            return Fail(ERROR_INVALID_DATA, message, kTooLarge);
        if (expected && reply.size() >= expected)
            break;
        if (!expected && reply.size() >= kStatusHeaderSize)
            break; // not a status reply: no use reading on
        if (error == ERROR_TIMEOUT)
            return Fail(error, message, L"The service did not answer in time");
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
            break; // the server closed: what came is all there is
        if (error != NO_ERROR && error != ERROR_MORE_DATA)
            return Fail(error, message, L"Reading the service's status failed");
    }
    switch (DecodeStatus(reply.data(), reply.size(), status)) {
    case StatusDecode::Ok: return NO_ERROR;
    case StatusDecode::CutShort: return Fail(ERROR_INVALID_DATA, message, L"The service's status reply was cut short");
    case StatusDecode::TooLarge:
        return Fail(ERROR_INVALID_DATA, message, kTooLarge);
    case StatusDecode::NotStatus: break;
    }
    if (const std::uint16_t version = StatusReplyVersion(reply.data(), reply.size());
        version != 0 && (version < kOldestStatusWireVersion || version > kStatusWireVersion))
        return Fail(ERROR_INVALID_DATA, message,
                    (L"The service answers in status version " + std::to_wstring(version) + L", this program reads " +
                     std::to_wstring(kOldestStatusWireVersion) + L" to " + std::to_wstring(kStatusWireVersion) + L": use the velmosvc and tray program of one release")
                        .c_str());
    return Fail(ERROR_INVALID_DATA, message, L"The service's status reply is not one this program reads");
}

StatusReport NotRunningReport(ServiceRunState state)
{
    StatusReport report;
    report.state = state;
    switch (state) {
    case ServiceRunState::NotInstalled:
        report.error = ERROR_SERVICE_DOES_NOT_EXIST;
        report.message = L"The service is not installed";
        break;
    case ServiceRunState::Stopped:
        report.error = ERROR_SERVICE_NOT_ACTIVE;
        report.message = L"The service is stopped; \"Start service\" in the tray menu starts it";
        break;
    default:
        report.error = ERROR_SERVICE_NOT_ACTIVE;
        report.message = L"The service is starting or stopping";
        break;
    }
    return report;
}

StatusReport QueryStatusReport(DWORD timeoutMs)
{
    StatusReport report;
    OpenedService opened = OpenScService(kServiceName, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
    if (!opened.hService) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return NotRunningReport(ServiceRunState::NotInstalled);
        report.error = error;
        report.message = L"The Service Control Manager could not be asked for the service";
        return report;
    }
    SERVICE_STATUS_PROCESS process = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(opened.hService.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                              sizeof(process), &needed)) {
        report.error = GetLastError();
        report.message = L"The service's state could not be read";
        return report;
    }
    switch (process.dwCurrentState) {
    case SERVICE_RUNNING: report.state = ServiceRunState::Running; break;
    case SERVICE_STOPPED: report.state = ServiceRunState::Stopped; break;
    default: report.state = ServiceRunState::Pending; break;
    }
    if (report.state != ServiceRunState::Running)
        return NotRunningReport(report.state);
    report.processId = process.dwProcessId;
    report.error = ReadStatusPipe(kStatusPipeName, process.dwProcessId, timeoutMs, report.status, report.message);
    return report;
}

std::wstring StatusReportText(const StatusReport& report, StatusLayout layout, const std::wstring& noAnswer,
                              const std::wstring& processors)
{
    StatusReportInput input;
    input.layout = layout;
    input.serviceState = ServiceRunStateName(report.state);
    input.processId = report.processId;
    if (report.error == NO_ERROR) {
        input.status = &report.status;
        input.processors = processors;
    } else {
        input.noAnswer = noAnswer;
    }
    return StatusReportText(input);
}

const wchar_t* ServiceRunStateName(ServiceRunState state)
{
    switch (state) {
    case ServiceRunState::NotInstalled: return L"not installed";
    case ServiceRunState::Stopped: return L"stopped";
    case ServiceRunState::Pending: return L"starting or stopping";
    case ServiceRunState::Running: return L"running";
    case ServiceRunState::Unknown: break;
    }
    return L"unknown";
}
