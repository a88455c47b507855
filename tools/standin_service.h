#pragma once
// Names shared by the stand-in service and the tests that drive it.

// Set it to let a stand-in started with kStandinPendingArg leave
// SERVICE_START_PENDING and report SERVICE_RUNNING.
inline constexpr const wchar_t* kStandinProceedEventName = L"VelmorinDlmStandinProceed";
// Service argument: stay in SERVICE_START_PENDING until the event is set.
inline constexpr const wchar_t* kStandinPendingArg = L"-pending";
