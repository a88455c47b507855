// velmosvc.exe's message table as Event Viewer reads it: the program loaded
// as a data file, and the entries' event id formatted with an entry's two
// insertion strings.
#include <gtest/gtest.h>

#include <string>

#include "common/win32/unique_handle.h"
#include "tests/win/tray/test_paths.h"

namespace {

// The id every entry of the service is reported with.
constexpr DWORD kEntryEventId = 0;

struct EntryCase {
    const wchar_t* serviceName;
    const wchar_t* message;
    const wchar_t* expected;
};

// The service's own texts, and insertion strings that look like inserts
// themselves: they are put in as they are, never formatted again.
const EntryCase kEntries[] = {
    {L"velmosvc", L"Velmorin OnStart", L"velmosvc: Velmorin OnStart"},
    {L"velmosvc", L"OnStart failed w/err 0x00000005", L"velmosvc: OnStart failed w/err 0x00000005"},
    {L"velmosvc", L"Setting \"ThreadCount\" is stored as REG_SZ",
     L"velmosvc: Setting \"ThreadCount\" is stored as REG_SZ"},
    {L"velmosvc", L"100%% of %1 and %2", L"velmosvc: 100%% of %1 and %2"},
    {L"", L"", L": "},
};

std::wstring FormatEntry(HMODULE module, DWORD eventId, const wchar_t* serviceName, const wchar_t* message)
{
    const DWORD_PTR strings[2] = {reinterpret_cast<DWORD_PTR>(serviceName), reinterpret_cast<DWORD_PTR>(message)};
    wchar_t text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, eventId,
                                        0, text, static_cast<DWORD>(std::size(text)),
                                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(strings)));
    return length == 0 ? L"<error " + std::to_wstring(GetLastError()) + L">" : std::wstring(text, length);
}

TEST(EventMessagesTest, EntryIdFormatsBothInsertionStrings)
{
    const std::wstring path = TestBinFolder() + L"\\velmosvc.exe";
    UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module) << "error " << GetLastError();
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(testing::Message() << "message \"" << c.message << "\"");
        EXPECT_EQ(FormatEntry(module.get(), kEntryEventId, c.serviceName, c.message), c.expected);
    }
}

} // namespace
