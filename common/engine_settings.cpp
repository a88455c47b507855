#include "common/engine_settings.h"

EngineSettings DefaultEngineSettings(std::uint32_t processors)
{
    const std::uint32_t half = processors / 2;
    EngineSettings defaults;
    defaults.refreshRate = 500;
    defaults.threadCount = half;
    defaults.prioritizedAffinity = half >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << half) - 1;
    defaults.inclusions = L"*";
    return defaults;
}

EngineSettings WithDefaults(EngineSettings settings, std::uint32_t processors)
{
    const EngineSettings defaults = DefaultEngineSettings(processors);
    if (settings.refreshRate < kMinRefreshRate)
        settings.refreshRate = defaults.refreshRate;
    if (settings.threadCount == 0)
        settings.threadCount = defaults.threadCount;
    if (settings.prioritizedAffinity == 0)
        settings.prioritizedAffinity = defaults.prioritizedAffinity;
    if (settings.inclusions.empty() && settings.exclusions.empty())
        settings.inclusions = defaults.inclusions;
    return settings;
}

EngineSettings FittedToMachine(EngineSettings settings, std::uint64_t activeMask)
{
    if (settings.refreshRate > kMaxRefreshRate)
        settings.refreshRate = kMaxRefreshRate;
    if (const std::uint64_t usable = settings.prioritizedAffinity & activeMask; usable != 0)
        settings.prioritizedAffinity = usable;
    return settings;
}
