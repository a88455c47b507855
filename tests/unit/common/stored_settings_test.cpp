/*
 * Holds the tables of stored settings to what the user guide says of them, and checks how typed
 * values are parsed and printed back. The guide test reads the markdown source at run time:
 * GuideRows picks out one table, Cells splits its rows, and Narrow makes the wide text of the
 * settings comparable with them. The other tests leave the guide alone and work on the settings
 * tables and the parser.
 */
#include "common/stored_settings.h"

#include "common/engine_settings.h"
#include "common/product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text); // the names, types and defaults are ASCII
    return out;
}

// Drops the bar that opens the row, then cuts at each later one. The closing bar yields no extra
// cell, because getline finds nothing after it: "| `A` | `B` | 1 |" gives three cells. The row
// must not be empty, or substr(1) throws.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        // A blank cell is kept as an empty string, so the cells after it keep their column
        // numbers.
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The rows of a settings table in the user guide, by name: the first table
// under the heading that begins with `heading`.
std::map<std::string, std::vector<std::string>> GuideRows(const std::string& heading)
{
    std::ifstream guide(VELMO_SOURCE_DIR "/docs/user-guide.md");
    std::map<std::string, std::vector<std::string>> rows;
    bool inSection = false, inTable = false;
    for (std::string line; std::getline(guide, line);) {
        // Only a heading of exactly three # signs opens or closes a section; a "## " or "#### "
        // line leaves the state as it is.
        if (line.starts_with("### "))
            inSection = line.starts_with(heading);
        if (!inSection)
            continue;
        if (!line.starts_with("|")) {
            if (inTable)
                break;
            continue;
        }
        inTable = true;
        std::vector<std::string> cells = Cells(line);
        // The caller reads the type from cell 1 and the default from cell 2, so a row needs three
        // cells.
        if (cells.size() < 3 || !cells[0].starts_with("`"))
            continue; // the heading and its rule
        const std::string name = cells[0].substr(1, cells[0].find('`', 1) - 1);
        rows[name] = cells;
    }
    return rows;
}

TEST(StoredSettings, TheUserGuideTablesHaveEverySettingWithItsTypeAndDefault)
{
    const std::pair<std::string, std::span<const StoredSetting>> tables[] = {
        {"### Machine settings: ", MachineSettings()},
        {"### Profile settings: ", ProfileStoredSettings()},
    };
    for (const auto& [heading, settings] : tables) {
        SCOPED_TRACE(heading);
        const auto rows = GuideRows(heading);
        // A guide that cannot be opened also ends here, since GuideRows then returns an empty map.
        ASSERT_FALSE(rows.empty()) << "no such settings table found in docs/user-guide.md";
        for (const StoredSetting& setting : settings) {
            const std::string name = Narrow(setting.name);
            SCOPED_TRACE(name);
            const auto row = rows.find(name);
            ASSERT_NE(row, rows.end()) << "missing from the guide's table";
            // The closing backtick is part of the comparison, so the type must match whole; more
            // words may follow it in the cell.
            EXPECT_TRUE(row->second[1].starts_with("`" + Narrow(StoredTypeName(setting.reading)) + "`"))
                << row->second[1];
            EXPECT_TRUE(row->second[2].starts_with(Narrow(setting.defaultText))) << row->second[2];
        }
        // The loop has found a row for each setting, so with no name repeated in the settings,
        // equal sizes mean that no row is left over.
        EXPECT_EQ(rows.size(), settings.size()) << "the guide lists a setting the table does not";
    }
}

TEST(StoredSettings, EachNameHasOneRow)
{
    for (const auto settings : {MachineSettings(), ProfileStoredSettings()}) {
        // A new map for each table, so one name may stand in both. An entry starts at 0: the first
        // sight of a name gives 1, a second gives 2 and fails.
        std::map<std::wstring, int> seen;
        for (const StoredSetting& setting : settings)
            EXPECT_EQ(++seen[setting.name], 1) << Narrow(setting.name);
    }
}

// The guide states the refresh rate's default as a number: the one in use.
TEST(StoredSettings, TheStatedRefreshRateIsTheDefaultInUse)
{
    const auto settings = MachineSettings();
    const auto row = std::find_if(settings.begin(), settings.end(), [](const StoredSetting& setting) {
        return std::wstring(setting.name) == kRefreshRateValueName;
    });
    ASSERT_NE(row, settings.end());
    EXPECT_EQ(row->defaultText, std::to_wstring(DefaultEngineSettings(8).refreshRate));
}

struct ValueCase {
    const wchar_t* name;
    const wchar_t* input;
    bool good;
    const wchar_t* shown; // as -set prints what it stored
};

TEST(StoredSettings, SetValuesAreCheckedByTheirReading)
{
    // Limits are probed at their edges: RefreshRate takes 100 and 60000 but not 99 or 60001. An
    // affinity is hexadecimal with or without 0x, so ffffffffffffffff is 16 digits of 4 bits,
    // exactly 64. The enabledlm row also needs the lookup to ignore case.
    const ValueCase cases[] = {
        {L"EnableDLM", L"1", true, L"1 (on)"},
        {L"enabledlm", L"0", true, L"0 (off)"},
        {L"EnableDLM", L"2", false, nullptr},
        {L"EnableDLM", L"on", false, nullptr},
        {L"EnableDLM", L"", false, nullptr},
        {L"PriotizedAffinity", L"2", true, L"0x0000000000000002"},
        {L"PriotizedAffinity", L"0xF0", true, L"0x00000000000000f0"},
        {L"PriotizedAffinity", L"ffffffffffffffff", true, L"0xffffffffffffffff"},
        {L"PriotizedAffinity", L"0", false, nullptr},
        {L"PriotizedAffinity", L"1ffffffffffffffff", false, nullptr}, // 65 bits
        {L"PriotizedAffinity", L"0x", false, nullptr},
        {L"PriotizedAffinity", L"12g", false, nullptr},
        {L"PriotizedAffinity", L" 1", false, nullptr},
        {L"ThreadCount", L"4", true, L"4"},
        {L"ThreadCount", L"0", false, nullptr},
        {L"ThreadCount", L"65536", false, nullptr},
        {L"ThreadCount", L"-1", false, nullptr},
        {L"ThreadCount", L"4.5", false, nullptr},
        {L"RefreshRate", L"100", true, L"100"},
        {L"RefreshRate", L"99", false, nullptr},
        {L"RefreshRate", L"60000", true, L"60000"},
        {L"RefreshRate", L"60001", false, nullptr},
        {L"LogFileMaxBytes", L"4294967295", true, L"4294967295"},
        {L"LogFileMaxBytes", L"4294967296", false, nullptr},
        {L"LogFileMaxBytes", L"4095", false, nullptr},
        {L"Inclusions", L"game*.exe;render?.exe", true, L"\"game*.exe;render?.exe\""},
        {L"Exclusions", L"", true, L"\"\""},
        {L"Inclusions", L"a\"b\\c", true, L"\"a\\\"b\\\\c\""},
        {L"Inclusions", L"game\x01.exe", false, nullptr},
        {L"Inclusions", L"game\t.exe", false, nullptr},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name) + " " + Narrow(c.input));
        const StoredSetting* setting = FindStoredSetting(c.name);
        ASSERT_NE(setting, nullptr);
        // Marker values: the else branch expects both back unchanged after a refused input.
        SettingValue value{7, L"before"};
        const std::wstring reason = ParseSettingValue(*setting, c.input, value);
        EXPECT_EQ(reason.empty(), c.good) << Narrow(reason.c_str());
        if (c.good)
            EXPECT_EQ(SettingValueText(*setting, value), c.shown);
        else
            EXPECT_EQ(value, (SettingValue{7, L"before"})) << "a refused value is not written";
    }
    EXPECT_EQ(FindStoredSetting(L"NoSuchSetting"), nullptr);
    EXPECT_EQ(FindStoredSetting(L"PrioritizedAffinity"), nullptr) << "only the stored spelling";
}

} // namespace
