#include <gtest/gtest.h>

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
                    ParseCase{L"\\install", ServiceCommand::RunService}));

} // namespace
