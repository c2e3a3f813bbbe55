// The panel's port for scripts on Windows: a message-only window that takes WM_COPYDATA from a
// program of the same user in the same session (lptctl.exe) and answers it the same way. Any
// other sender is ignored. The window lives on the panel's thread, so its requests are handled
// between the window's own, one at a time.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel_service.h"
#include "toolkit/application.h"

namespace app {

namespace {

using port::Panel_Answer;
using port::Panel_Request;

// The token's user of a process, or none.
std::vector<unsigned char> process_user(HANDLE process)
{
    // Holds a TOKEN_USER followed by the SID it points to, inside the same buffer. The caller must
    // keep the vector for as long as it uses User.Sid; an empty vector means the user could not be
    // found.
    std::vector<unsigned char> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    // Called without a buffer only to learn the size; it is expected to fail, and size stays 0 if
    // no length came back.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

// Says whether the window's process runs in this session and under this user. The cheap window and
// session checks come before the tokens are opened, and a step that fails counts as a no.
bool same_user_and_session(HWND sender)
{
    DWORD pid = 0;
    if (!IsWindow(sender) || !GetWindowThreadProcessId(sender, &pid) || pid == 0)
        return false;
    DWORD theirs = 0;
    DWORD ours = 0;
    if (!ProcessIdToSessionId(pid, &theirs) || !ProcessIdToSessionId(GetCurrentProcessId(), &ours) || theirs != ours)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const std::vector<unsigned char> their_user = process_user(process);
    // The user's data has been copied out by now, so the handle is no longer needed.
    // GetCurrentProcess below gives a pseudo handle, which needs no closing.
    CloseHandle(process);
    const std::vector<unsigned char> our_user = process_user(GetCurrentProcess());
    if (their_user.empty() || our_user.empty())
        return false;
    // Compares the SIDs themselves: the buffers also contain pointers, which differ even for the
    // same user.
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(their_user.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(our_user.data())->User.Sid) != FALSE;
}

// Serves scripts through one message-only window. open creates the window and ties it to this
// object, procedure passes each WM_COPYDATA to handle, and handle runs the request on script_port_
// and sends the outcome back with answer before the script's own SendMessage returns.
class Window_Service final : public Panel_Service {
public:
    Window_Service(Form1& form, Watched_Port& port, const port::Held_Port& held)
        : script_port_(form, port, held.simulated), held_(held)
    {
    }

    ~Window_Service() override
    {
        // Null when open failed, or when handle already destroyed the window after a port error.
        if (window_)
            DestroyWindow(window_);
    }

    bool open()
    {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = port::panel_window_class;
        // An already registered class is no failure: the window can be created from it just the
        // same.
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        // A second panel serves nobody: its port is another's anyway.
        if (FindWindowExW(HWND_MESSAGE, nullptr, port::panel_window_class, nullptr))
            return false;
        window_ = CreateWindowExW(0, port::panel_window_class, L"lptpanel", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
        if (!window_)
            return false;
        // The window keeps this object's address, so the object must not move while the window
        // exists. Messages sent during creation find no pointer yet and go to DefWindowProcW.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

private:
    // Static because Windows calls a plain function; the object comes from the window's user data.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* service = reinterpret_cast<Window_Service*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && service) {
            service->handle(reinterpret_cast<HWND>(wparam), *reinterpret_cast<const COPYDATASTRUCT*>(lparam));
            // Says only that the message was taken, even for an ignored sender; the result travels
            // in the separate answer.
            return TRUE;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // Sends synchronously, so bytes may point to a caller's local. The script has to take this
    // message while its own request is still pending. A script that does not respond holds the
    // panel up for about five seconds at most, and a failed send is dropped.
    void answer(HWND sender, Panel_Answer kind, const void* bytes, std::size_t size)
    {
        COPYDATASTRUCT reply{};
        reply.dwData = static_cast<ULONG_PTR>(kind);
        reply.cbData = static_cast<DWORD>(size);
        reply.lpData = const_cast<void*>(bytes);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(sender, WM_COPYDATA, reinterpret_cast<WPARAM>(window_), reinterpret_cast<LPARAM>(&reply),
                            SMTO_ABORTIFHUNG, 5000, &result);
    }

    void answer(HWND sender, Panel_Answer kind, const std::string& text)
    {
        // Sent without a terminating null; cbData carries the length.
        answer(sender, kind, text.data(), text.size());
    }

    void handle(HWND sender, const COPYDATASTRUCT& request)
    {
        if (!same_user_and_session(sender))
            return;
        // The panel's own error is showing: the port is no one's any more (which port it is, a
        // script may still ask, so as not to take it).
        if (toolkit::ending_on_error() && static_cast<Panel_Request>(request.dwData) != Panel_Request::held_port) {
            answer(sender, Panel_Answer::port_error, ending_text());
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(request.lpData);
        // A null pointer counts as no bytes, whatever length came with it.
        const std::size_t size = bytes ? request.cbData : 0;
        try {
            // A break means the size or content does not fit the request; it ends at the "unknown
            // request" refusal below, as does a number with no case.
            switch (static_cast<Panel_Request>(request.dwData)) {
            case Panel_Request::set_data:
                if (size != 1)
                    break;
                script_port_.set_data(bytes[0]);
                answer(sender, Panel_Answer::done, nullptr, 0);
                return;
            case Panel_Request::set_pins: {
                if (size % 2 != 0)
                    break;
                // Bytes come as pin, level, pin, level: 2 1 3 0 asks for pin 2 high and pin 3 low.
                std::vector<std::pair<int, int>> levels;
                for (std::size_t at = 0; at < size; at += 2)
                    levels.emplace_back(bytes[at], bytes[at + 1]);
                script_port_.set_pins(levels);
                answer(sender, Panel_Answer::done, nullptr, 0);
                return;
            }
            case Panel_Request::pulse: {
                if (size != 9)
                    break;
                // Bytes 1 to 8 hold the width, lowest byte first, so the loop starts at the
                // highest: 20 A1 07 and five zeros (hex) give 0x07A120, or 500000us.
                unsigned long long micros = 0;
                for (int at = 8; at >= 1; --at)
                    micros = (micros << 8) | bytes[at];
                // Capped at 2^62 because values from 2^63 up would turn negative as a long long.
                // The cap is still far over a day, so pulse refuses it as too long.
                script_port_.pulse(bytes[0], std::chrono::microseconds(static_cast<long long>(
                                                 micros > (1ull << 62) ? (1ull << 62) : micros)));
                answer(sender, Panel_Answer::done, nullptr, 0);
                return;
            }
            case Panel_Request::read: {
                if (size != 1 || bytes[0] > 2)
                    break;
                const unsigned char value = script_port_.read(static_cast<port::Register>(bytes[0]));
                answer(sender, Panel_Answer::done, &value, 1);
                return;
            }
            case Panel_Request::held_port: {
                // An unknown base is sent as 0. The address goes low byte first: 0xE010 becomes 10
                // E0.
                const unsigned long base = held_.base.value_or(0);
                const unsigned char address[2] = {static_cast<unsigned char>(base & 0xFF),
                                                  static_cast<unsigned char>((base >> 8) & 0xFF)};
                answer(sender, Panel_Answer::done, address, 2);
                return;
            }
            }
            answer(sender, Panel_Answer::refused, "unknown request");
        } catch (const Request_Error& error) {
            answer(sender, Panel_Answer::refused, error.what());
        } catch (const port::Port_Error& error) {
            // The script hears of it first; then the panel ends on it as on any failed write.
            answer(sender, Panel_Answer::port_error, error.what());
            // With the window gone, other scripts no longer find this panel while the error shows;
            // clearing window_ keeps the destructor from destroying it again.
            DestroyWindow(window_);
            window_ = nullptr;
            toolkit::report_fatal(error.what());
        }
    }

    Script_Port script_port_;
    port::Held_Port held_;
    HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<Panel_Service> start_panel_service(Form1& form, Watched_Port& port, const port::Held_Port& held)
{
    // On the heap from the start, as open stores the object's address in the window. When open
    // fails, the object is dropped and the caller gets null.
    auto service = std::make_unique<Window_Service>(form, port, held);
    if (!service->open())
        return nullptr;
    return service;
}

}  // namespace app
