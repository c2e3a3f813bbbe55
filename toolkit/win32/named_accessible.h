// Names a control for assistive software (MSAA): the control answers WM_GETOBJECT with the
// system's own accessible object for it, only its name replaced; role, state and actions
// stay the system's. Works where Dynamic Annotation does not (Wine, older Windows).
#pragma once

#include <windows.h>

#include <string>

namespace toolkit::win32 {

// Subclasses control (a child window of this thread) to answer with name. The name lives
// as long as the control.
void give_accessible_name(HWND control, const std::wstring& name);

}  // namespace toolkit::win32
