#include <gtest/gtest.h>

#include <tuple>

#include "service/command_line.h"

namespace {

struct ParseCase {
    const wchar_t* argument;
    ServiceCommand expected;
};

class CommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineTest, FirstArgumentDecides)
{
    EXPECT_EQ(ParseServiceCommand(GetParam().argument), GetParam().expected)
        << (GetParam().argument ? GetParam().argument : L"(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Velmosvc, CommandLineTest,
    testing::Values(ParseCase{nullptr, ServiceCommand::RunService}, ParseCase{L"", ServiceCommand::RunService},
                    ParseCase{L"install", ServiceCommand::RunService},
                    ParseCase{L"-install", ServiceCommand::Install}, ParseCase{L"/INSTALL", ServiceCommand::Install},
                    ParseCase{L"-Install", ServiceCommand::Install}, ParseCase{L"/remove", ServiceCommand::Remove},
                    ParseCase{L"-ReMoVe", ServiceCommand::Remove}, ParseCase{L"--install", ServiceCommand::Unknown},
                    ParseCase{L"-install-now", ServiceCommand::Unknown},
                    ParseCase{L"-instal", ServiceCommand::Unknown}, ParseCase{L"-", ServiceCommand::Unknown},
                    ParseCase{L"-uninstall", ServiceCommand::Unknown},
                    // Only ASCII letters fold: a dotted capital I is not an i.
                    ParseCase{L"-\u0130nstall", ServiceCommand::Unknown},
                    ParseCase{L"\\install", ServiceCommand::RunService},
                    ParseCase{L"-status", ServiceCommand::Status}, ParseCase{L"/STATUS", ServiceCommand::Status},
                    ParseCase{L"-explain", ServiceCommand::Explain}, ParseCase{L"/Explain", ServiceCommand::Explain},
                    ParseCase{L"-config", ServiceCommand::Config}, ParseCase{L"/CONFIG", ServiceCommand::Config},
                    ParseCase{L"-set", ServiceCommand::Set}, ParseCase{L"/Set", ServiceCommand::Set},
                    ParseCase{L"-settings", ServiceCommand::Unknown},
                    ParseCase{L"-status-json", ServiceCommand::Unknown},
                    ParseCase{L"-topology", ServiceCommand::Topology},
                    ParseCase{L"/TOPOLOGY", ServiceCommand::Topology},
                    ParseCase{L"-topo", ServiceCommand::Unknown}));

TEST(CommandLineOptionTest, StatusTakesOnlyJson)
{
    const std::tuple<const wchar_t*, bool, bool> cases[] = {
        {nullptr, true, false}, {L"-json", true, true},  {L"/JSON", true, true},
        {L"json", false, false}, {L"-jsonx", false, false}, {L"", false, false},
    };
    for (auto [argument, accepted, json] : cases) {
        bool got = !json;
        EXPECT_EQ(ParseStatusOption(argument, got), accepted) << (argument ? argument : L"(none)");
        EXPECT_EQ(got, json) << (argument ? argument : L"(none)");
    }
}

TEST(CommandLineOptionTest, ExplainTakesWholeSecondsUpToADay)
{
    const std::tuple<const wchar_t*, bool, unsigned> cases[] = {
        {nullptr, true, 10}, {L"5", true, 5},     {L"86400", true, 86400}, {L"007", true, 7},
        {L"0", false, 10},   {L"86401", false, 10}, {L"99999", false, 10}, {L"4294967301", false, 10},
        {L"-5", false, 10},  {L"5s", false, 10},  {L"", false, 10},      {L" 5", false, 10},
    };
    for (auto [argument, accepted, seconds] : cases) {
        unsigned got = 0;
        EXPECT_EQ(ParseExplainSeconds(argument, got), accepted) << (argument ? argument : L"(none)");
        EXPECT_EQ(got, seconds) << (argument ? argument : L"(none)");
    }
}

} // namespace
