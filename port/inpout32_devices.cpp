// The devices' I/O ranges as Windows has allocated them (SetupAPI for the devices, the
// configuration manager for their resources; both in XP).
#include "io_devices.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "win32/windows_text.h"

namespace {

using port::Io_Address;
using port::Io_Device;
using port::Io_Range;

std::vector<Io_Range> allocated_io_ranges(DEVINST instance)
{
    std::vector<Io_Range> ranges;
    LOG_CONF configuration = 0;
    if (CM_Get_First_Log_Conf(&configuration, instance, ALLOC_LOG_CONF) != CR_SUCCESS &&
        CM_Get_First_Log_Conf(&configuration, instance, BOOT_LOG_CONF) != CR_SUCCESS)
        return ranges;
    RES_DES descriptor = 0;
    CONFIGRET result = CM_Get_Next_Res_Des(&descriptor, configuration, ResType_IO, nullptr, 0);
    while (result == CR_SUCCESS) {
        ULONG size = 0;
        if (CM_Get_Res_Des_Data_Size(&size, descriptor, 0) == CR_SUCCESS && size >= sizeof(IO_DES)) {
            std::vector<char> data(size);
            if (CM_Get_Res_Des_Data(descriptor, data.data(), size, 0) == CR_SUCCESS) {
                IO_DES header{};
                std::memcpy(&header, data.data(), sizeof header);
                if (header.IOD_Alloc_Base <= 0xFFFF && header.IOD_Alloc_End >= header.IOD_Alloc_Base)
                    ranges.push_back({static_cast<Io_Address>(header.IOD_Alloc_Base),
                                      static_cast<Io_Address>(header.IOD_Alloc_End > 0xFFFF ? 0xFFFF
                                                                                           : header.IOD_Alloc_End)});
            }
        }
        RES_DES next = 0;
        result = CM_Get_Next_Res_Des(&next, descriptor, ResType_IO, nullptr, 0);
        CM_Free_Res_Des_Handle(descriptor);
        descriptor = next;
    }
    CM_Free_Log_Conf_Handle(configuration);
    return ranges;
}

// A string or multi-string property (its strings separated by NULs); empty where it has none.
std::wstring property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD which)
{
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &info, which, nullptr, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, which, nullptr, reinterpret_cast<BYTE*>(value.data()), size,
                                           nullptr))
        return {};
    std::wstring text(value.data(), value.size());
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

bool contains(std::wstring text, const wchar_t* part)
{
    for (wchar_t& character : text)
        character = static_cast<wchar_t>(std::towupper(character));
    return text.find(part) != std::wstring::npos;
}

// Windows's parallel port driver, the parallel ports' PnP ids, a PCI parallel card's class.
bool is_parallel_port(HDEVINFO set, SP_DEVINFO_DATA& info, const std::wstring& name)
{
    const std::wstring ids = property(set, info, SPDRP_HARDWAREID) + L'\0' + property(set, info, SPDRP_COMPATIBLEIDS);
    return _wcsicmp(property(set, info, SPDRP_SERVICE).c_str(), L"Parport") == 0 || contains(ids, L"PNP0400") ||
           contains(ids, L"PNP0401") || contains(ids, L"PCI\\CC_0701") || contains(name, L"(LPT");
}

// The name programs open a port by, "LPT1", which the registry's list of ports names too; in
// the device's own key.
std::string port_name(HDEVINFO set, SP_DEVINFO_DATA& info)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = L"";
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool found = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ;
    RegCloseKey(key);
    return found ? windows::to_utf8(name) : std::string();
}

port::Io_Device_Lookup lookup_for_tests = nullptr;

}  // namespace

void port::replace_io_device_lookup_for_tests(Io_Device_Lookup lookup)
{
    lookup_for_tests = lookup;
}

port::Io_Devices port::system_io_devices()
{
    if (lookup_for_tests)
        return lookup_for_tests();
    // Wine keeps no resource lists: its configuration manager's CM_Get_First_Log_Conf is a stub
    // that ends the program when called.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return std::nullopt;
    const HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<Io_Device> devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        Io_Device device;
        device.ranges = allocated_io_ranges(info.DevInst);
        if (device.ranges.empty())
            continue;
        std::wstring name = property(set, info, SPDRP_FRIENDLYNAME);
        if (name.empty())
            name = property(set, info, SPDRP_DEVICEDESC);
        device.parallel_port = is_parallel_port(set, info, name);
        if (device.parallel_port)
            device.port_name = port_name(set, info);
        device.name = windows::to_utf8(name);
        devices.push_back(std::move(device));
    }
    SetupDiDestroyDeviceInfoList(set);
    // No device with a resource list: the system says nothing (Wine), not that the range is free.
    if (devices.empty())
        return std::nullopt;
    return devices;
}
