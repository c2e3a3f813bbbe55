// lptpanel on Windows: the panel on the Win32 API, the port through inpout32.dll.
// Reads no command line.
#include <windows.h>

#include <memory>

#include "panel/form1.h"
#include "port/inpout32_port.h"
#include "toolkit/application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Takes the current directory out of the DLL search for everything loaded later.
    SetDllDirectoryW(L"");

    port::install_port_library(std::make_unique<port::Inpout32_Port>());
    Form1 form;
    return toolkit::run_application(form);
}
