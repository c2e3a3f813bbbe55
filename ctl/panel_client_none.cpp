// lptctl without a panel to ask: the static build for the test guests, which have no session
// bus (nor the libraries to link one statically).
#include "panel_client.h"

namespace ctl {

std::unique_ptr<Panel_Client> running_panel()
{
    return nullptr;
}

}  // namespace ctl
