// The resources as the program loads them: dialog templates control by
// control, the tray menu, the strings, the icons and the manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "tray/res/resource.h"

namespace {
// Checks the resources linked into the running module without opening a window. For dialogs,
// LoadDialog() walks the raw template bytes with a TemplateReader, KindOf() turns class and style
// into a kind, and ExpectControls() compares the outcome with a table in template order. The
// reader keeps a position that moves with each read, so its calls must follow the field order of
// the template exactly. The menu, strings, icons and manifest are loaded through the Windows calls
// and compared directly.
enum class Kind { GroupBox, Static, Link, AutoCheck, PushButton, DefPushButton, Edit, DropDownList, OtherComboBox };

// Serves for both sides of a comparison. In a control read from a template extraStyle holds the
// complete style; in an expected one it holds just the bits demanded, and 0 demands nothing.
struct Control {
    int id;
    Kind kind;
    std::wstring text;
    // In dialog units, as the template stores them, not in pixels.
    short x, y, cx, cy;
    DWORD extraStyle = 0;  // styles beyond the kind's own that must be set
};

struct Dialog {
    std::wstring caption;
    DWORD style = 0;
    short cx = 0, cy = 0;
    WORD pointSize = 0;
    std::wstring font;
    std::vector<Control> controls;
};

// Reads a DLGTEMPLATEEX as the resource compiler wrote it.
class TemplateReader {
public:
    explicit TemplateReader(const BYTE* data) : m_p(data), m_start(data) {}
    // Copies the bytes because a DWORD may follow a string at an address that is not a multiple of
    // 4. The position moves on by the size of T, so the type named by the caller decides where the
    // next field starts.
    template <typename T> T Read()
    {
        T value;
        memcpy(&value, m_p, sizeof(T));
        m_p += sizeof(T);
        return value;
    }
    std::wstring ReadString()
    {
        std::wstring text;
        // The terminating zero is consumed but not added, so an empty string still moves the
        // position by 2 bytes.
        for (wchar_t c; (c = Read<wchar_t>()) != 0;)
            text += c;
        return text;
    }
    // A name or an ordinal; ordinals come back as "#n".
    std::wstring ReadNameOrOrdinal()
    {
        WORD first;
        // Looks at the first word without moving on, since it may already be the first character
        // of a name.
        memcpy(&first, m_p, sizeof(first));
        // 0xFFFF announces an ordinal in the next word: 0xFFFF, 0x0082 comes back as "#130". An
        // absent menu or class is a single zero word and comes back as an empty string.
        if (first == 0xFFFF) {
            Read<WORD>();
            return L"#" + std::to_wstring(Read<WORD>());
        }
        return ReadString();
    }
    // Counts from the start of the template. At offset 26 the remainder is 2 and the position
    // moves by 2 to 28; at 28 the outer remainder turns the 4 into 0 and nothing moves.
    void AlignDword() { m_p += (4 - (m_p - m_start) % 4) % 4; }
    void Skip(std::size_t bytes) { m_p += bytes; }

private:
    const BYTE* m_p;
    // Kept as the origin for AlignDword(). The bytes belong to the loaded module, so nothing is
    // freed.
    const BYTE* m_start;
};

Kind KindOf(const std::wstring& windowClass, DWORD style)
{
    // Templates store the predefined window classes as ordinals, here in decimal: 130 is the
    // static control, 129 the edit control and 133 the combo box.
    if (windowClass == L"#130")
        return Kind::Static;
    if (windowClass == L"#129")
        return Kind::Edit;
    // The drop-down list style is 3, both low bits together. Testing a single bit would also
    // accept the simple (1) or the editable drop-down (2) combo box.
    if (windowClass == L"#133")
        return (style & 3) == CBS_DROPDOWNLIST ? Kind::DropDownList : Kind::OtherComboBox;
    // Window class names ignore case, so the comparison does too.
    if (_wcsicmp(windowClass.c_str(), L"SysLink") == 0)
        return Kind::Link;
    // What is left is taken for a button. The low bits hold one type number, not separate flags,
    // so they are compared as a whole; a type without a case here, such as a radio button, counts
    // as PushButton.
    switch (style & BS_TYPEMASK) {
    case BS_GROUPBOX: return Kind::GroupBox;
    case BS_AUTOCHECKBOX: return Kind::AutoCheck;
    case BS_DEFPUSHBUTTON: return Kind::DefPushButton;
    default: return Kind::PushButton;
    }
}

Dialog LoadDialog(int id)
{
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The empty dialog
    // returned next makes the caller's comparisons fail instead of reading from null.
    EXPECT_NE(found, nullptr);
    if (!found)
        return {};
    // The pointer stays valid while the module is loaded and needs no release.
    TemplateReader reader(static_cast<const BYTE*>(LockResource(LoadResource(module, found))));
    EXPECT_EQ(reader.Read<WORD>(), 1);       // version
    EXPECT_EQ(reader.Read<WORD>(), 0xFFFF);  // extended template
    reader.Read<DWORD>();                    // help id
    reader.Read<DWORD>();                    // extended style
    Dialog dialog;
    dialog.style = reader.Read<DWORD>();
    WORD count = reader.Read<WORD>();
    // Passes over the dialog's own x and y, which no test compares.
    reader.Skip(2 * sizeof(short));
    dialog.cx = reader.Read<short>();
    dialog.cy = reader.Read<short>();
    reader.ReadNameOrOrdinal();  // menu
    reader.ReadNameOrOrdinal();  // class
    dialog.caption = reader.ReadString();
    dialog.pointSize = reader.Read<WORD>();
    // Four bytes in all: a word for the weight and one byte each for the other two. A template
    // holds these font fields only when it sets a font, so a dialog without one cannot be read
    // this way.
    reader.Skip(sizeof(WORD) + 2);  // weight, italic, character set
    dialog.font = reader.ReadString();
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, while the string or creation data before it
        // can end between two. Without this step every later field would be read from the wrong
        // place.
        reader.AlignDword();
        reader.Read<DWORD>();  // help id
        reader.Read<DWORD>();  // extended style
        DWORD style = reader.Read<DWORD>();
        Control control{};
        control.x = reader.Read<short>();
        control.y = reader.Read<short>();
        control.cx = reader.Read<short>();
        control.cy = reader.Read<short>();
        // Extended templates store the id in 32 bits, so 0xFFFFFFFF becomes -1 as an int.
        control.id = static_cast<int>(reader.Read<DWORD>());
        std::wstring windowClass = reader.ReadNameOrOrdinal();
        control.kind = KindOf(windowClass, style);
        control.text = reader.ReadNameOrOrdinal();
        control.extraStyle = style;
        // The word read here gives the number of bytes of creation data that follow it. It is read
        // before Skip() moves the position, so the loop ends right behind the data.
        reader.Skip(reader.Read<WORD>());
        dialog.controls.push_back(control);
    }
    return dialog;
}

void ExpectControls(const Dialog& dialog, const std::vector<Control>& expected)
{
    // Fatal, because the loop indexes both lists together and would run past the end of the
    // shorter one.
    ASSERT_EQ(dialog.controls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Control& want = expected[i];
        const Control& got = dialog.controls[i];
        // Names the control in each failure below; many share the same static id, so the text is
        // printed as well.
        SCOPED_TRACE(testing::PrintToString(want.text) + " id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ((std::vector<short>{got.x, got.y, got.cx, got.cy}),
                  (std::vector<short>{want.x, want.y, want.cx, want.cy}));
        // Looks at the demanded bits alone, so further styles in the template do not fail the
        // test.
        EXPECT_EQ(got.extraStyle & want.extraStyle, want.extraStyle) << "styles " << std::hex << got.extraStyle;
    }
}

constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

TEST(Resources, SettingsDialogHasEveryControlWhereTheLayoutPutsIt)
{
    Dialog dialog = LoadDialog(IDD_SETTINGS);
    EXPECT_EQ(dialog.caption, L"Velmorin");
    // Masking first leaves other style bits of the template out of the comparison. This dialog
    // must also be visible from the start, which the affinity dialog's test does not ask for.
    EXPECT_EQ(dialog.style & (kDialogStyle | WS_VISIBLE), kDialogStyle | WS_VISIBLE);
    EXPECT_EQ(dialog.cx, 409);
    EXPECT_EQ(dialog.cy, 266);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    // The id shared by labels and group boxes, so these entries are told apart by their place in
    // the list.
    const int none = IDC_STATIC;
    ExpectControls(dialog, {
        {none, Kind::GroupBox, L"Status", 7, 12, 155, 78},
        {IDC_SYSLINK_SERVICE_STATE, Kind::Link, L"Service stopped. <a>START</a>", 18, 30, 137, 29},
        {none, Kind::Static, L"If installed, AMD's DLM has been disabled.", 12, 210, 144, 20},
        {IDC_STATIC_STOP_SERVICE, Kind::Static, L"Service must be stopped to adjust settings.", 12, 106, 150, 24},
        {none, Kind::GroupBox, L"Settings", 168, 12, 234, 216},
        {IDC_CHECK_ENABLE_DLM, Kind::AutoCheck, L"Enable Norwyn's Dynamic Local Mode", 180, 30, 137, 10},
        {none, Kind::Static, L"Prioritized CPU affinity:", 203, 51, 82, 11},
        {IDC_EDIT_AFFINITY, Kind::Edit, L"", 291, 49, 78, 12, ES_AUTOHSCROLL},
        {IDC_BUTTON_AFFINITY, Kind::PushButton, L"...", 375, 49, 18, 12},
        {none, Kind::Static, L"Threads to prioritize:", 203, 68, 82, 11},
        {IDC_EDIT_THREAD_COUNT, Kind::Edit, L"", 291, 67, 24, 12, ES_AUTOHSCROLL | ES_NUMBER},
        {IDC_CHECK_NUMA_FIX, Kind::AutoCheck, L"NUMA Dissociater (fixes unknown Windows perf issue)", 180, 87, 216, 12},
        {none, Kind::Static,
         L"Process name pattern matching for management by Velmorin:\n(use semicolon ';' for delimiter)", 180, 128, 216,
         26},
        {none, Kind::Static, L"Include:", 180, 156, 30, 12},
        {IDC_EDIT_INCLUDE, Kind::Edit, L"", 216, 156, 174, 12, ES_AUTOHSCROLL},
        {none, Kind::Static, L"Exclude:", 180, 175, 30, 12},
        {IDC_EDIT_EXCLUDE, Kind::Edit, L"", 216, 175, 174, 12, ES_AUTOHSCROLL},
        {none, Kind::Static, L"Refresh rate:", 180, 206, 48, 11},
        {IDC_EDIT_REFRESH_RATE, Kind::Edit, L"", 234, 204, 33, 12, ES_AUTOHSCROLL | ES_NUMBER},
        {IDC_BUTTON_RESTORE_DEFAULTS, Kind::PushButton, L"Restore defaults", 324, 204, 66, 12},
        {IDC_SYSLINK_VISIT_NORWYN, Kind::Link, L"...", 7, 247, 280, 12},
        {IDOK, Kind::DefPushButton, L"OK", 292, 240, 52, 18},
        {IDCANCEL, Kind::PushButton, L"Cancel", 352, 240, 52, 18},
    });
}

TEST(Resources, AffinityDialogHasABoxPerProcessorAndNode)
{
    Dialog dialog = LoadDialog(IDD_CPU_AFFINITY);
    EXPECT_EQ(dialog.caption, L"Select CPU affinity");
    EXPECT_EQ(dialog.style & kDialogStyle, kDialogStyle);
    EXPECT_EQ(dialog.cx, 351);
    EXPECT_EQ(dialog.cy, 183);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    std::vector<Control> expected;
    // Eight columns of eight, filled downwards: processor 13 is in column 1, row 5, at x = 12 + 42
    // = 54 and y = 6 + 60 = 66. The last box ends at y = 90 + 10 = 100, just above the buttons at
    // 102.
    for (int i = 0; i < 64; ++i) {
        expected.push_back({IDC_CPU0 + i, Kind::AutoCheck, L"CPU " + std::to_wstring(i),
                            static_cast<short>(12 + 42 * (i / 8)), static_cast<short>(6 + 12 * (i % 8)), 34, 10,
                            WS_DISABLED});
    }
    expected.push_back({IDC_INVERT_SELECTION, Kind::PushButton, L"Invert Selection", 216, 102, 78, 12});
    expected.push_back({IDC_CLEAR_SELECTION, Kind::PushButton, L"Clear", 298, 102, 43, 12});
    // The preset chooser fills the row of the two buttons, left of them.
    expected.push_back({IDC_STATIC, Kind::Static, L"Preset:", 12, 104, 26, 8});
    // The height of a drop-down list's control includes the opened list, which is why 100 may
    // reach over the rows below. The closed box runs from x = 40 to 210, short of the button at
    // 216.
    expected.push_back({IDC_PRESET, Kind::DropDownList, L"", 40, 102, 170, 100, WS_TABSTOP | WS_VSCROLL});
    expected.push_back({IDC_STATIC, Kind::GroupBox, L"NUMA Nodes", 7, 119, 337, 31});
    // Node 7 is at x = 18 + 273 = 291 and ends at 325, inside the group box, which ends at 344.
    for (int k = 0; k < 8; ++k) {
        expected.push_back({IDC_NODE0 + k, Kind::AutoCheck, L"Node " + std::to_wstring(k),
                            static_cast<short>(18 + 39 * k), 132, 34, 10, WS_DISABLED});
    }
    // The words of the ticked processors, left of "OK", three lines high.
    expected.push_back({IDC_TICKED_PROCESSORS, Kind::Static, L"", 7, 155, 224, 26, SS_NOPREFIX});
    expected.push_back({IDOK, Kind::DefPushButton, L"OK", 236, 156, 50, 20});
    expected.push_back({IDCANCEL, Kind::PushButton, L"Cancel", 291, 156, 50, 20});
    ExpectControls(dialog, expected);
}

TEST(Resources, TrayMenuOffersOpenStatusProfilesStartStopAndExit)
{
    HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
    ASSERT_NE(menu, nullptr);
    wchar_t text[64] = {};
    // A menu resource loads as a bar. Its first entry is a popup with this title, and the items of
    // the tray menu are in the submenu under it.
    GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"systray");
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    struct Item {
        UINT id;
        const wchar_t* text;
    };
    // A null text stands for a separator, whose id is not compared.
    const Item items[] = {{ID_TRAY_OPEN, L"Open"},
                          {ID_TRAY_SHOW_STATUS, L"Show pinned threads"},
                          {ID_TRAY_PROFILES, L"Profiles..."},
                          {0, nullptr},
                          {ID_TRAY_START_SERVICE, L"Start service"},
                          {ID_TRAY_STOP_SERVICE, L"Stop service"},
                          {0, nullptr},
                          {ID_TRAY_EXIT, L"Exit"}};
    // Compared first, so that an extra item at the end is noticed and the loop stays within the
    // menu.
    ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(std::size(items)));
    for (int i = 0; i < static_cast<int>(std::size(items)); ++i) {
        SCOPED_TRACE(i);
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        // The call overwrites this with the length of the text, so the structure is built anew for
        // each item; a reused one would cut off longer texts after a short one.
        info.cch = 64;
        ASSERT_TRUE(GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info));
        if (!items[i].text) {
            EXPECT_TRUE(info.fType & MFT_SEPARATOR);
            // A separator has no text and the buffer may still hold that of the item before, so
            // the comparisons are left out.
            continue;
        }
        EXPECT_EQ(info.wID, items[i].id);
        EXPECT_STREQ(text, items[i].text);
    }
    // Destroys the popup along with the menu, so it needs no call of its own.
    DestroyMenu(menu);
}

TEST(Resources, StringTableHoldsTheFourTexts)
{
    struct Case {
        UINT id;
        const wchar_t* text;
    };
    const Case cases[] = {
        {IDS_APP_TITLE, L"velmorinw"},
        {IDS_UPDATE_AVAILABLE, L"A product update is available! <a>Click here to update now</a>"},
        {IDS_CURRENT_VERSION, L"Current version: %ls <a>norwyn.example</a>"},
        {IDS_WINDOW_CLASS, L"VELMORINW"},
    };
    for (const Case& c : cases) {
        // Cleared for each string, so one that fails to load is compared as empty and not as the
        // text before it.
        wchar_t text[384] = {};
        // The result is the number of characters copied, 0 when the string is missing. The texts
        // are compared as stored, with "%ls" still in place.
        EXPECT_GT(LoadStringW(GetModuleHandleW(nullptr), c.id, text, 384), 0);
        EXPECT_STREQ(text, c.text);
    }
}

// The colour at (x, y) of an icon image, as 0xAARRGGBB.
std::uint32_t IconPixel(HICON icon, int size, int x, int y)
{
    ICONINFO info = {};
    // The 0 returned equals none of the colours the test expects, so a failure here shows up as a
    // failed comparison.
    if (!GetIconInfo(icon, &info))
        return 0;
    BITMAPINFO header = {};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = size;
    // A positive height would deliver the bottom row first, and the index at the end would then
    // pick the mirrored row.
    header.bmiHeader.biHeight = -size;  // top row first
    header.bmiHeader.biPlanes = 1;
    // With 32 bits a pixel fills one element of the vector and rows need no padding, so pixel (3,
    // 2) of a 16-pixel icon is element 2 * 16 + 3 = 35.
    header.bmiHeader.biBitCount = 32;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
    GetDIBits(GetWindowDc(nullptr).get().handle, info.hbmColor, 0, size, pixels.data(), &header, DIB_RGB_COLORS);
    // GetIconInfo() creates both bitmaps for the caller; without these calls each pixel looked up
    // would leak two.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels[static_cast<std::size_t>(y) * size + x];
}

TEST(Resources, IconsShowAPackageWithADieAndGoldMarksInEverySize)
{
    struct Case {
        int id, size;
    };
    for (const Case& c : {Case{IDI_APP, 16}, Case{IDI_APP, 32}, Case{IDI_APP, 48}, Case{IDI_APP_SMALL, 16}}) {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.size));
        auto icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.id), IMAGE_ICON, c.size, c.size, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, c.size) << "an image of this size is in the icon";
        EXPECT_EQ(bitmap.bmBitsPixel, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);

        const int mid = c.size / 2;
        // Grows with the size: 1 + 1 + 1 = 3 at 16 pixels, 2 + 2 + 2 = 6 at 32 and 3 + 3 + 3 = 9
        // at 48. The lower bounds keep the terms from shrinking to nothing in small icons.
        const int mark = c.size / 16 + std::max(1, c.size / 16) + std::max(2, c.size / 8) / 2;
        EXPECT_EQ(IconPixel(icon, c.size, mid, mid), 0xFFC8C8CCu) << "silver die in the middle";
        EXPECT_EQ(IconPixel(icon, c.size, mark, mark), 0xFFE0B030u) << "gold mark in the corner";
        // The mirrored column: at 16 pixels, 16 - 1 - 3 = 12.
        EXPECT_EQ(IconPixel(icon, c.size, c.size - 1 - mark, mark), 0xFFE0B030u);
        // In the middle column near the top edge, at row 3, 4 or 5 for the three sizes.
        EXPECT_EQ(IconPixel(icon, c.size, mid, c.size / 16 + 2), 0xFF3C3C3Cu) << "dark grey package";
        // The icon was loaded without LR_SHARED, so it belongs to the test.
        DestroyIcon(icon);
    }
}

TEST(Resources, ManifestAsksForAdministratorAndCommonControlsSix)
{
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_NE(found, nullptr);
    // A resource has no terminating zero, so the length has to come from SizeofResource().
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                         SizeofResource(module, found));
    // Searches for the literal text, so other quotes or spacing would fail even if the manifest
    // meant the same.
    EXPECT_NE(manifest.find(R"(level="requireAdministrator")"), std::string::npos);
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
}
} // namespace
