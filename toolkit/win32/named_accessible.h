// Names a control for assistive software (MSAA): the control answers WM_GETOBJECT with the
// system's own accessible object for it, only its name replaced; role, state and actions
// stay the system's. Works where Dynamic Annotation does not (Wine, older Windows).
#pragma once

#include <windows.h>

#include <string>

namespace toolkit::win32 {

// Subclasses control (a child window of this thread) to answer with name. Each object handed
// out keeps its own copy of the name: a client may hold it past the control.
void give_accessible_name(HWND control, const std::wstring& name);

}  // namespace toolkit::win32
