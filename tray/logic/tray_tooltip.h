#pragma once
// Texts of the tray icon.
#include <cstddef>
#include <optional>
#include <string>

#include "tray/logic/service_request.h"

// The tip field of the icon holds 128 characters with its terminator.
inline constexpr std::size_t kTrayTipChars = 128;

// "Velmorin <version>", and with a known service state a second line saying
// whether it runs; cut to what the tip field holds.
std::wstring BuildTrayTooltip(std::optional<bool> serviceRunning);
// "Velmorin <version>" and a second line saying that the service is being
// started or stopped.
std::wstring BuildTrayTooltip(ServiceRequest underWay);
