// Why this user may not open a device node, from the node's owner, group and mode (stat needs
// no permission on the node itself), and so what would help.
#pragma once

#include <sys/types.h>

#include <string>

namespace port {

struct Permission_Refusal {
    enum class Reason {
        unknown,                 // the node can't even be examined
        joined_since_login,      // in the group's database entry, not yet in this session
        not_in_ports_group,      // the group lp may, the user is not in it
        mode_allows,             // the mode allows it; something else refused (ACL, LSM, nodev)
        owner_may_not,           // the user owns it, and the owner may not
        group_may_not,           // the user is in its group, which may not
        neither_owner_nor_group  // others may not, and the user is neither
    } reason = Reason::unknown;
    std::string user;   // this user's name ("uid N" without one)
    std::string owner;  // the node's
    std::string group;  // the node's
    mode_t mode = 0;
};

// The group whose members may use the ports on Debian.
constexpr const char* ports_group = "lp";

Permission_Refusal permission_refusal(const std::string& device);

// "0660, crw-rw----"
std::string mode_text(mode_t mode);

}  // namespace port
