// A running lptpanel.exe of the same user and session: its message-only window, asked with
// WM_COPYDATA; the answer comes back to a message-only window of lptctl's own.
#include "panel_client.h"

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "messages/messages.h"

namespace ctl {

namespace {

using port::Panel_Answer;
using port::Panel_Request;

constexpr const wchar_t* reply_window_class = L"lptctl.Answer";
constexpr UINT reply_timeout_ms = 25'000;

struct Answer {
    Panel_Answer kind;
    std::string bytes;
};

// The panel answers by sending WM_COPYDATA to own_ while ask is still inside SendMessageTimeoutW.
// Windows delivers sent messages to a thread waiting there, so procedure runs nested in the call
// and no message loop is needed. The object must stay on the thread that created own_.
class Window_Panel final : public Panel_Client {
public:
    Window_Panel(HWND panel, HWND own) : panel_(panel), own_(own)
    {
        SetWindowLongPtrW(own_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Window_Panel() override { DestroyWindow(own_); }
    Window_Panel(const Window_Panel&) = delete;
    Window_Panel& operator=(const Window_Panel&) = delete;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* panel = reinterpret_cast<Window_Panel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && panel && reinterpret_cast<HWND>(wparam) == panel->panel_) {
            const auto& reply = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            // lpData is valid only while this message is handled, so the bytes are copied.
            panel->answer_ = Answer{static_cast<Panel_Answer>(reply.dwData),
                                    std::string(static_cast<const char*>(reply.lpData), reply.lpData ? reply.cbData : 0)};
            return TRUE;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The panel's answer; none where it did not give one.
    std::optional<Answer> ask(Panel_Request request, const std::string& bytes, UINT timeout_ms = reply_timeout_ms)
    {
        // Without this, a request that times out would return the previous request's answer.
        answer_.reset();
        COPYDATASTRUCT data{};
        data.dwData = static_cast<ULONG_PTR>(request);
        data.cbData = static_cast<DWORD>(bytes.size());
        data.lpData = const_cast<char*>(bytes.data());
        DWORD_PTR result = 0;
        // The outcome of the send is not looked at: a timeout, a vanished window and a panel that
        // sent nothing all leave answer_ empty. SMTO_NORMAL is needed, as SMTO_BLOCK would keep
        // the answer from coming in.
        SendMessageTimeoutW(panel_, WM_COPYDATA, reinterpret_cast<WPARAM>(own_), reinterpret_cast<LPARAM>(&data),
                            SMTO_NORMAL, timeout_ms, &result);
        return answer_;
    }

    // The answer's bytes, else the panel's message as a port failure.
    std::string call(Panel_Request request, const std::string& bytes, UINT timeout_ms = reply_timeout_ms)
    {
        const auto answer = ask(request, bytes, timeout_ms);
        if (answer && answer->kind == Panel_Answer::done)
            return answer->bytes;
        // The panel's own message goes on unchanged; no answer, or one of another kind, gets the
        // general headline with whatever bytes came.
        if (answer && answer->kind == Panel_Answer::port_error)
            throw port::Port_Error(answer->bytes);
        throw port::Port_Error(messages::sentence("lptpanel, which holds the port, did not answer") +
                               (answer ? "\n\n" + answer->bytes : std::string()));
    }

    bool ask_held()
    {
        const auto answer = ask(Panel_Request::held_port, std::string());
        // The answer is exactly two bytes, low byte first: 0x78, 0x03 gives 0x378, or 888. Any
        // other answer counts as no panel.
        if (!answer || answer->kind != Panel_Answer::done || answer->bytes.size() != 2)
            return false;
        const auto low = static_cast<unsigned char>(answer->bytes[0]);
        const auto high = static_cast<unsigned char>(answer->bytes[1]);
        const unsigned long address = low | (static_cast<unsigned long>(high) << 8);
        if (address != 0)
            held_.base = address;
        return true;
    }

    port::Held_Port held() override { return held_; }

    void Out32(std::uint16_t port_address, std::int16_t value) override
    {
        // The other registers' writes go whole (set_pins), never register by register.
        if (port_address != 888)
            throw std::logic_error("only the data register is written through the panel");
        call(Panel_Request::set_data, std::string(1, static_cast<char>(value & 0xFF)));
    }

    std::int16_t Inp32(std::uint16_t port_address) override
    {
        if (port_address < 888 || port_address > 890)
            return Port_Library::Inp32(port_address);
        // The request carries the register's offset from 888, so 889 is sent as 1.
        const std::string value = call(Panel_Request::read, std::string(1, static_cast<char>(port_address - 888)));
        if (value.size() != 1)
            throw port::Port_Error(messages::sentence("lptpanel, which holds the port, did not answer"));
        // Through unsigned char, since plain char may be signed: 0xF8 is 248, not -8.
        return static_cast<unsigned char>(value[0]);
    }

    void set_pins(const std::vector<std::pair<port::Connector_Pin, int>>& levels) override
    {
        std::string bytes;
        // Two bytes per pin, number then level: pin 2 high and pin 14 low go as 02 01 0E 00.
        for (const auto& [pin, level] : levels) {
            bytes += static_cast<char>(pin.number);
            bytes += static_cast<char>(level);
        }
        call(Panel_Request::set_pins, bytes);
    }

    void pulse(std::uint8_t value, std::chrono::microseconds width) override
    {
        std::string bytes(1, static_cast<char>(value));
        auto micros = static_cast<unsigned long long>(width.count());
        // The width follows the value as eight bytes, lowest first: 500us is 0x1F4, so F4 01 and
        // six zero bytes, nine bytes in all.
        for (int at = 0; at < 8; ++at, micros >>= 8)
            bytes += static_cast<char>(micros & 0xFF);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(width).count() + reply_timeout_ms;
        call(Panel_Request::pulse, bytes, static_cast<UINT>(wait));
    }

private:
    HWND panel_;
    HWND own_;
    port::Held_Port held_;
    std::optional<Answer> answer_;
};

}  // namespace

std::unique_ptr<Panel_Client> running_panel()
{
    // Message-only windows are not among the top-level ones; the search has to start from
    // HWND_MESSAGE to find the panel's.
    const HWND panel = FindWindowExW(HWND_MESSAGE, nullptr, port::panel_window_class, nullptr);
    if (!panel)
        return nullptr;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = Window_Panel::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = reply_window_class;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    const HWND own = CreateWindowExW(0, reply_window_class, L"lptctl", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     window_class.hInstance, nullptr);
    if (!own)
        return nullptr;
    // The constructor must link the window to the object before ask_held, or the answer would be
    // dropped. From here a null return also destroys the window.
    auto client = std::make_unique<Window_Panel>(panel, own);
    if (!client->ask_held())
        return nullptr;
    return client;
}

}  // namespace ctl
