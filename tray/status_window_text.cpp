#include "tray/status_window_text.h"

#include <algorithm>

#include "common/product.h"
#include "common/status_text.h"

namespace {

// Without an answer: what the user can do about it, or why there is none.
std::wstring NoAnswerText(const StatusReport& report)
{
    switch (report.state) {
    case ServiceRunState::Stopped:
        return L"Nothing is pinned while the service is stopped. Use \"Start service\" in the tray menu to start it.";
    case ServiceRunState::NotInstalled:
        return L"Nothing is pinned without the service. Reinstall " VELMO_PRODUCT_NAME L" to install it again.";
    default: return report.message;
    }
}

std::wstring ProgressText(const EngineStatus& s)
{
    std::wstring text = L"Cycles: " + std::to_wstring(s.cycles);
    text += s.cycles ? L", the last ended " + UtcTimeText(s.lastCycleTime) : L" (the first has not ended yet)";
    text += L"\nPinned threads: " + std::to_wstring(s.pinnedTotal);
    if (s.pinnedTotal > s.pinned.size())
        text += L" (the list shows the " + std::to_wstring(s.pinned.size()) + L" most used)";
    return text;
}

// The notices after a blank line, without a line end at the last.
std::wstring NoticesBelow(const EngineStatus& s)
{
    std::wstring notices = NoticesText(s);
    if (notices.empty())
        return notices;
    notices.pop_back();
    return L"\n\n" + notices;
}

} // namespace

std::wstring StatusWindowText(const StatusReport& report)
{
    std::wstring text = L"Service: ";
    text += ServiceRunStateName(report.state);
    if (report.processId)
        text += L" (process " + std::to_wstring(report.processId) + L")";
    if (report.error != NO_ERROR)
        return text + L"\n" + NoAnswerText(report);
    if (const std::wstring stopped = EngineStoppedText(report.status); !stopped.empty())
        return text + L"\n\n" + stopped + NoticesBelow(report.status);
    text += L"\n\n" + SettingsText(report.status) + L"\n\n" + ProgressText(report.status) + NoticesBelow(report.status);
    if (std::wstring why = WhyNothingIsPinned(report.status); !why.empty())
        text += L"\n\n" + why;
    return text;
}

std::vector<PinnedThreadStatus> StatusWindowRows(const StatusReport& report)
{
    if (report.error != NO_ERROR)
        return {};
    std::vector<PinnedThreadStatus> rows = report.status.pinned;
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.usage > b.usage; });
    return rows;
}
