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
