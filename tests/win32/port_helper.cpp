// A DLL that one kind of the test port library imports, as some port libraries need a DLL
// of their own beside them. The tests place it where lptpanel must not take it from.
#include <windows.h>

extern "C" __declspec(dllexport) int port_helper_answer()
{
    return 42;
}
