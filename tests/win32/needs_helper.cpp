// Makes the test port library import port_helper.dll: loading it needs that DLL too.
extern "C" __declspec(dllimport) int port_helper_answer();

extern "C" int __stdcall logging_helper_answer()
{
    return port_helper_answer();
}
