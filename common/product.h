#pragma once
// Names and the version that both programs share.

inline constexpr const wchar_t* kProductName = L"Velmorin";
#define APP_VERSION L"0.0.6.8"
