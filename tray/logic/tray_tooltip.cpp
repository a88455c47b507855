#include "tray/logic/tray_tooltip.h"

#include "common/product.h"

namespace {
// The version, then the state's line (if any), cut to what the field holds.
std::wstring Tooltip(const wchar_t* stateLine)
{
    std::wstring tip = std::wstring(kProductName) + L" " + APP_VERSION + stateLine;
    if (tip.size() > kTrayTipChars - 1)
        tip.resize(kTrayTipChars - 1);
    return tip;
}
} // namespace

std::wstring BuildTrayTooltip(std::optional<bool> serviceRunning)
{
    if (!serviceRunning)
        return Tooltip(L"");
    return Tooltip(*serviceRunning ? L"\nService is RUNNING." : L"\nService is stopped.");
}

std::wstring BuildTrayTooltip(ServiceRequest underWay)
{
    return Tooltip(underWay == ServiceRequest::Start ? L"\nService is starting..." : L"\nService is stopping...");
}
