#include "tray/status_window_text.h"

#include <algorithm>

#include "common/product.h"
#include "common/status_text.h"
#include "common/topology_text.h"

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

} // namespace

std::wstring StatusWindowText(const StatusReport& report, const TopologyResult& machine)
{
    const EngineStatus& s = report.status;
    const bool running = report.error == NO_ERROR && s.runState == EngineRunState::Running;
    return StatusReportText(report, StatusLayout::Window, NoAnswerText(report),
                            running ? PrioritizedProcessorsText(machine, PrioritizedInEffect(s)) : std::wstring());
}

std::vector<PinnedThreadStatus> StatusWindowRows(const StatusReport& report)
{
    if (report.error != NO_ERROR)
        return {};
    std::vector<PinnedThreadStatus> rows = report.status.pinned;
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.usage > b.usage; });
    return rows;
}
