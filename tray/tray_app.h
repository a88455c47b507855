#pragma once
// The tray program's start-up and the module instance it sets for its windows.
#include <windows.h>

// The program's module, whose resources the tray window and its dialogs load.
extern HINSTANCE g_hInstance;

// The entry point's work, apart from the process: the exit code.
int RunTrayProgram(HINSTANCE hInstance);
