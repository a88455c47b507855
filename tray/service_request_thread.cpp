#include "tray/service_request_thread.h"

#include <memory>

#include "common/win32/unique_handle.h"
#include "tray/service_client.h"

namespace {
struct RequestJob {
    HWND hWnd;
    UINT doneMessage;
    ServiceRequest request;
};

DWORD WINAPI ServiceRequestThread(LPVOID parameter)
{
    std::unique_ptr<RequestJob> job(static_cast<RequestJob*>(parameter));
    const bool succeeded = job->request == ServiceRequest::Start ? StartServiceAndWait() : StopServiceAndWait();
    // A window closed meanwhile takes no message: nothing waits for it.
    PostMessageW(job->hWnd, job->doneMessage, static_cast<WPARAM>(job->request), succeeded ? 1 : 0);
    return 0;
}
} // namespace

void RunServiceRequest(HWND hWnd, UINT doneMessage, ServiceRequest request)
{
    auto job = std::make_unique<RequestJob>(RequestJob{hWnd, doneMessage, request});
    // The thread reports through its message: its handle is not kept.
    UniqueKernelHandle thread(CreateThread(nullptr, 0, ServiceRequestThread, job.get(), 0, nullptr));
    if (thread)
        job.release();
    else
        PostMessageW(hWnd, doneMessage, static_cast<WPARAM>(request), 0);
}
