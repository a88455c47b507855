#include "tray/logic/tray_tooltip.h"

#include "common/product.h"

std::wstring BuildTrayTooltip(std::optional<bool> serviceRunning)
{
    std::wstring tip = std::wstring(kProductName) + L" " + APP_VERSION;
    if (serviceRunning)
        tip += *serviceRunning ? L"\nService is RUNNING." : L"\nService is stopped.";
    if (tip.size() > kTrayTipChars - 1)
        tip.resize(kTrayTipChars - 1);
    return tip;
}
