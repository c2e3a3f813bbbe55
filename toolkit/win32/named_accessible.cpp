/*
 * Gives a control a chosen name for MSAA clients while the system keeps answering everything else
 * about it. give_accessible_name attaches a heap record, holding the name and the previous window
 * procedure, to the control as a window property and puts its own procedure in front. When that
 * procedure is asked for the client area's accessible object, it wraps the system's standard one
 * in an object that answers the name itself and forwards the rest. If the wrapper cannot be made,
 * the question goes on to the previous procedure. The record lives until WM_NCDESTROY; a wrapper
 * lives by its reference count.
 */
#include "named_accessible.h"

#include "messages/messages.h"

#include "win32/windows_system.h"

#include <ole2.h>
#include <oleacc.h>

#include <new>
#include <string>
#include <utility>
#include <stdexcept>

namespace toolkit::win32 {

namespace {

// The accessibility libraries are loaded when a client first asks, from the system folder:
// a panel that no screen reader looks at starts as fast as one without names.
struct Accessibility_Functions {
    // decltype takes only the signature from the headers, so these fields add no link-time
    // dependency on the libraries.
    decltype(&CreateStdAccessibleObject) create_standard_object = nullptr;
    decltype(&LresultFromObject) result_from_object = nullptr;
    decltype(&SysAllocString) allocate_string = nullptr;
    decltype(&CoInitializeEx) start_com = nullptr;
};

// Function is deduced from the field passed in. The compiler cannot check that the export's name
// belongs to that field, so each pair must be kept matching by hand.
template <typename Function>
void look_up(HMODULE library, const char* name, Function& function)
{
    function = windows::find_export<Function>(library, {name});
}

// Null where the system lacks any of them: the controls then answer as the system's own.
const Accessibility_Functions* accessibility_functions()
{
    // Loaded once, on the first call; a function found missing then stays missing for the life of
    // the process.
    static const Accessibility_Functions functions = [] {
        Accessibility_Functions loaded;
        const HMODULE oleacc = windows::load_system_library(L"oleacc.dll");
        look_up(oleacc, "CreateStdAccessibleObject", loaded.create_standard_object);
        look_up(oleacc, "LresultFromObject", loaded.result_from_object);
        look_up(windows::load_system_library(L"oleaut32.dll"), "SysAllocString", loaded.allocate_string);
        look_up(windows::load_system_library(L"ole32.dll"), "CoInitializeEx", loaded.start_com);
        return loaded;
    }();
    // All four or nothing: callers test the returned pointer alone and then call through any
    // field.
    const bool complete = functions.create_standard_object && functions.result_from_object &&
                          functions.allocate_string && functions.start_com;
    return complete ? &functions : nullptr;
}

// The type is tested first because lVal means something only in a VT_I4 variant. VT_I4 with 0
// (CHILDID_SELF) is the control itself; VT_I4 with 3 would be its third child.
bool is_self(const VARIANT& child)
{
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// Takes over the caller's reference to the standard object, without an AddRef of its own, and
// gives it back when destroyed. The destructor is private, so it must be made with new and ended
// through Release.
class Named_Accessible final : public IAccessible {
public:
    // A copy of the name: a client may hold the object, and ask, after the control has gone.
    Named_Accessible(IAccessible* standard, std::wstring name, decltype(&SysAllocString) allocate_string)
        : standard_(standard), name_(std::move(name)), allocate_string_(allocate_string)
    {
    }
    Named_Accessible(const Named_Accessible&) = delete;
    Named_Accessible& operator=(const Named_Accessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // These must yield the wrapper: passed on, they would hand the client the standard object,
        // and with it the standard name.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // IOleWindow, IEnumVARIANT, ...: the standard object's.
        return standard_->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is taken from the decrement's result, not read again from the field: another
        // thread may have changed it, and after the delete it is gone.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return standard_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override
    {
        return standard_->GetIDsOfNames(riid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument_error) override
    {
        return standard_->Invoke(id, riid, locale, flags, parameters, result, exception, argument_error);
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        // Only the control's own name is replaced; its child elements keep theirs.
        if (!is_self(child))
            return standard_->get_accName(child, name);
        if (!name)
            return E_POINTER;
        *name = allocate_string_(name_.c_str());
        // The client owns the string and frees it. An empty name still gives a non-null string, so
        // null here means that memory ran out.
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return standard_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return standard_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override
    {
        return standard_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        return standard_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return standard_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override
    {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override
    {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return standard_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override
    {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override { return standard_->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override
    {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override
    {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override
    {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        return standard_->accDoDefaultAction(child);
    }
    // Does not touch name_, so get_accName goes on giving the name set at construction.
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override
    {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return standard_->put_accValue(child, value);
    }

private:
    ~Named_Accessible() { standard_->Release(); }

    // The first reference is the creator's, which answer_with_name releases.
    LONG references_ = 1;
    IAccessible* standard_;
    const std::wstring name_;
    decltype(&SysAllocString) allocate_string_;
};

// One per named control, owned through its window property.
struct Named_Control {
    WNDPROC original;
    std::wstring name;
};

constexpr const wchar_t* property_name = L"lptpanel.accessible-name";

// Returns 0 for no answer, whatever the reason, and the caller then lets the previous procedure
// reply.
LRESULT answer_with_name(HWND control, const std::wstring& name, WPARAM wparam)
{
    const Accessibility_Functions* msaa = accessibility_functions();
    if (!msaa)
        return 0;
    // Handing the object to another process needs COM on this thread; only a client's
    // question gets it this far, so a panel nobody asks never starts COM.
    static const bool com_started = SUCCEEDED(msaa->start_com(nullptr, COINIT_APARTMENTTHREADED));
    (void)com_started;
    IAccessible* standard = nullptr;
    if (FAILED(msaa->create_standard_object(control, OBJID_CLIENT, IID_IAccessible,
                                            reinterpret_cast<void**>(&standard))))
        return 0;
    Named_Accessible* named = nullptr;
    // Either the object or its copy of the name may fail to allocate, and the exception must not
    // leave a window procedure.
    try {
        named = new Named_Accessible(standard, name, msaa->allocate_string);
    } catch (const std::bad_alloc&) {
    }
    if (!named) {
        // No wrapper took over the reference, so it is released here.
        standard->Release();
        return 0;
    }
    const LRESULT result = msaa->result_from_object(IID_IAccessible, wparam, named);
    // The result holds what references it needs; this drops the creator's.
    named->Release();
    // A failure comes back as a negative HRESULT, which becomes 0 here so that it is not taken for
    // an answer.
    return result > 0 ? result : 0;
}

LRESULT CALLBACK named_control_procedure(HWND control, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = static_cast<Named_Control*>(GetPropW(control, property_name));
    if (!self)
        return DefWindowProcW(control, message, wparam, lparam);
    // Copied out because WM_NCDESTROY deletes the record before the call at the end needs it.
    const WNDPROC original = self->original;
    // Only the low 32 bits count: OBJID_CLIENT is -4, and a 64-bit lparam may hold it as
    // 0x00000000FFFFFFFC or sign-extended as 0xFFFFFFFFFFFFFFFC.
    if (message == WM_GETOBJECT && static_cast<DWORD>(lparam) == static_cast<DWORD>(OBJID_CLIENT)) {
        if (const LRESULT answer = answer_with_name(control, self->name, wparam))
            return answer;
    } else if (message == WM_NCDESTROY) {
        // The window procedure stays: a later subclass (the tooltip's) may sit on top of it.
        RemovePropW(control, property_name);
        delete self;
    }
    // The previous procedure sees WM_NCDESTROY too, for its own clean-up. It is reached through
    // CallWindowProcW because the stored value may be a handle rather than a plain address.
    return CallWindowProcW(original, control, message, wparam, lparam);
}

}  // namespace

// To be called once per control: a second call could store named_control_procedure as its own
// predecessor, and it would call itself without end. Throws with the control unchanged if the
// property cannot be set.
void give_accessible_name(HWND control, const std::wstring& name)
{
    auto* self = new Named_Control{nullptr, name};
    // The property goes on before the procedure, which finds its record, and so the previous
    // procedure, only through it.
    if (!SetPropW(control, property_name, self)) {
        delete self;
        throw std::runtime_error(messages::sentence("{1} failed (error {2})", "SetProp", std::to_string(GetLastError())));
    }
    // The swap itself returns the previous procedure, filling the field left null above.
    self->original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(named_control_procedure)));
}

}  // namespace toolkit::win32
