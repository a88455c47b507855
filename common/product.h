#pragma once
// Names and the version that both programs share: the product, the service,
// the settings key and the names of its values.

// The product's name as a literal, so that texts that begin or end with it
// are joined at compile time (VELMO_PRODUCT_NAME L" Service"). The resource
// compiler reads this header too and sees only its macros.
#define VELMO_PRODUCT_NAME L"Velmorin"
#define APP_VERSION L"0.0.6.8"

#ifndef RC_INVOKED
inline constexpr const wchar_t* kProductName = VELMO_PRODUCT_NAME;

inline constexpr const wchar_t* kServiceName = L"velmosvc";

// Under HKEY_LOCAL_MACHINE the prioritizer's settings, under
// HKEY_CURRENT_USER the tray program's own.
inline constexpr const wchar_t* kSettingsKeyPath = L"Software\\" VELMO_PRODUCT_NAME;

inline constexpr const wchar_t* kEnableDlmValueName = L"EnableDLM";
inline constexpr const wchar_t* kThreadCountValueName = L"ThreadCount";
inline constexpr const wchar_t* kRefreshRateValueName = L"RefreshRate";
inline constexpr const wchar_t* kApplyNumaFixValueName = L"ApplyNUMAFix";
inline constexpr const wchar_t* kInclusionsValueName = L"Inclusions";
inline constexpr const wchar_t* kExclusionsValueName = L"Exclusions";
inline constexpr const wchar_t* kOverrideThreadMasksValueName = L"OverrideThreadMasks";
inline constexpr const wchar_t* kOpenEveryThreadValueName = L"OpenEveryThread";
// Per-program profiles: one subkey each under the settings key's Profiles,
// with the patterns, mask and thread count under the main settings' names.
inline constexpr const wchar_t* kProfilesKeyName = L"Profiles";
inline constexpr const wchar_t* kKeepOthersOffValueName = L"KeepOthersOff";
// Spelt as the settings have always been stored.
inline constexpr const wchar_t* kAffinityValueName = L"PriotizedAffinity";
// The prioritized processors over several processor groups, in place of the
// mask above (which names group 0) when present.
inline constexpr const wchar_t* kGroupAffinityValueName = L"PrioritizedGroupAffinity";
inline constexpr const wchar_t* kUpdateFinishedValueName = L"UpdateFinished";
inline constexpr const wchar_t* kUpdateChecksDisabledValueName = L"UpdateChecksDisabled";

// The service's log: a folder of its own under ProgramData, the file being
// written and the one earlier file kept; its size cap under the settings key.
inline constexpr const wchar_t* kLogFolderName = VELMO_PRODUCT_NAME;
inline constexpr const wchar_t* kLogFileName = L"velmosvc.log";
inline constexpr const wchar_t* kOldLogFileName = L"velmosvc.1.log";
inline constexpr const wchar_t* kLogFileMaxBytesValueName = L"LogFileMaxBytes";
#endif
