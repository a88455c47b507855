#include "common/engine_settings.h"

#include <cwchar>

#include "common/product.h"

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

std::wstring SettingsChanges(const EngineSettings& before, const EngineSettings& after)
{
    std::wstring text;
    const auto add = [&text](const wchar_t* name, const std::wstring& from, const std::wstring& to) {
        if (from == to)
            return;
        text += (text.empty() ? L"" : L", ") + std::wstring(name) + L" " + from + L" -> " + to;
    };
    const auto flag = [](bool on) { return std::wstring(on ? L"on" : L"off"); };
    const auto mask = [](std::uint64_t value) {
        wchar_t digits[17];
        std::swprintf(digits, std::size(digits), L"%016llX", static_cast<unsigned long long>(value));
        return std::wstring(digits);
    };
    const auto quoted = [](const std::wstring& value) { return L"\"" + value + L"\""; };
    add(kEnableDlmValueName, flag(before.enableDLM), flag(after.enableDLM));
    add(kAffinityValueName, mask(before.prioritizedAffinity), mask(after.prioritizedAffinity));
    add(kThreadCountValueName, std::to_wstring(before.threadCount), std::to_wstring(after.threadCount));
    add(kRefreshRateValueName, std::to_wstring(before.refreshRate), std::to_wstring(after.refreshRate));
    add(kApplyNumaFixValueName, flag(before.applyNumaFix), flag(after.applyNumaFix));
    add(kInclusionsValueName, quoted(before.inclusions), quoted(after.inclusions));
    add(kExclusionsValueName, quoted(before.exclusions), quoted(after.exclusions));
    add(kOverrideThreadMasksValueName, flag(before.overrideThreadMasks), flag(after.overrideThreadMasks));
    add(kOpenEveryThreadValueName, flag(before.openEveryThread), flag(after.openEveryThread));
    return text;
}
