#include <gtest/gtest.h>

#include "tray/logic/tray_switches.h"
#include "tray/logic/tray_tooltip.h"

TEST(TraySwitches, FirstInTableOrderWinsAnywhereInTheText)
{
    struct Case { const wchar_t* line; TraySwitch expected; };
    const Case cases[] = {
        {L"\"C:\\Program Files\\Velmorin\\velmorinw.exe\"", TraySwitch::None},
        {L"velmorinw.exe -install", TraySwitch::Install},
        {L"velmorinw.exe -tray -install", TraySwitch::Install},
        {L"velmorinw.exe -uninstall", TraySwitch::Uninstall},
        {L"velmorinw.exe -updateprep", TraySwitch::UpdatePrep},
        {L"velmorinw.exe -terminate", TraySwitch::Terminate},
        {L"velmorinw.exe -stop", TraySwitch::Stop},
        {L"velmorinw.exe -start", TraySwitch::Start},
        {L"velmorinw.exe -tray", TraySwitch::Tray},
        {L"velmorinw.exe -starting-up", TraySwitch::Start},
        {L"velmorinw.exe x-stopy", TraySwitch::Stop},
        {L"velmorinw.exe -start -stop", TraySwitch::Stop},
        {L"velmorinw.exe -INSTALL /install", TraySwitch::None},
        {L"C:\\my-tray-tools\\velmorinw.exe", TraySwitch::Tray},
        {L"", TraySwitch::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindTraySwitch(c.line), c.expected) << c.line;
}

TEST(TrayTooltip, VersionAndServiceState)
{
    EXPECT_EQ(BuildTrayTooltip(std::nullopt), L"Velmorin 0.0.6.8");
    EXPECT_EQ(BuildTrayTooltip(true), L"Velmorin 0.0.6.8\nService is RUNNING.");
    EXPECT_EQ(BuildTrayTooltip(false), L"Velmorin 0.0.6.8\nService is stopped.");
    EXPECT_LT(BuildTrayTooltip(true).size(), kTrayTipChars);
}

TEST(TrayTooltip, StartOrStopUnderWay)
{
    EXPECT_EQ(BuildTrayTooltip(ServiceRequest::Start), L"Velmorin 0.0.6.8\nService is starting...");
    EXPECT_EQ(BuildTrayTooltip(ServiceRequest::Stop), L"Velmorin 0.0.6.8\nService is stopping...");
}
