#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>

#include "tests/win/support/process.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && wcscmp(argv[1], L"--child") == 0)
        return RunChild(argv[2]);
    // Unbuffered, so that a log cut short by a hang names the test that hung.
    setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
