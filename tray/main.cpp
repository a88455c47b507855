#include <windows.h>

#include "tray/tray_app.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    return RunTrayProgram(hInstance);
}
