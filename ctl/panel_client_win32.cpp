// lptctl on Windows asks no panel yet: it opens the port itself.
#include "panel_client.h"

namespace ctl {

std::unique_ptr<Panel_Client> running_panel()
{
    return nullptr;
}

}  // namespace ctl
