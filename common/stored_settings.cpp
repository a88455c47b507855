#include "common/stored_settings.h"

#include "common/product.h"

namespace {
constexpr StoredSetting kMachineSettings[] = {
    {kEnableDlmValueName, SettingReading::Flag, L"off"},
    {kAffinityValueName, SettingReading::Mask, L"the lower half of the logical processors"},
    {kThreadCountValueName, SettingReading::Number, L"half the logical processors"},
    {kRefreshRateValueName, SettingReading::Number, L"500"},
    {kApplyNumaFixValueName, SettingReading::Flag, L"off"},
    {kInclusionsValueName, SettingReading::Text, L"`*` when `Exclusions` is empty too"},
    {kExclusionsValueName, SettingReading::Text, L"empty"},
    {kLogFileMaxBytesValueName, SettingReading::Number, L"4194304"},
};
} // namespace

std::span<const StoredSetting> MachineSettings() { return kMachineSettings; }

const wchar_t* StoredTypeName(SettingReading reading)
{
    switch (reading) {
    case SettingReading::Flag:
    case SettingReading::Number:
        return L"REG_DWORD";
    case SettingReading::Mask:
        return L"REG_QWORD";
    case SettingReading::Text:
        return L"REG_SZ";
    }
    return L"REG_NONE";
}
