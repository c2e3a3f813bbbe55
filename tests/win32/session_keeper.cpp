// Holds a test's Wine session open: while a program is on Wine's desktop, Wine keeps the
// desktop's process, and the services started for the first program stay with the persistent
// wineserver, so each later program start joins the running session instead of starting it.
// Prints "ready" once the desktop is up; ends when its standard input closes.
#include <windows.h>

int main()
{
    GetDesktopWindow();  // starts the desktop's process if there is none yet, and waits for it
    DWORD count = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &count, nullptr);
    char input = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &input, 1, &count, nullptr) && count == 1) {
    }
    return 0;
}
