/*
 * Explains a refused open by comparing the node's owner, group and mode with the process's
 * effective user and groups. Causes the user can cure by joining a group or logging in again are
 * tested first, then the plain permission bits. The session's groups come from the process and the
 * joined ones from the user database, and a difference between the two means a new login is
 * needed.
 */
#include "ppdev_permission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace port {

namespace {

std::string user_name(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : "gid " + std::to_string(gid);
}

bool in_process_groups(gid_t gid)
{
    // Tested apart, because getgroups may leave the effective group out of its list.
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    // A failed call gives -1, which is taken as no groups.
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) != groups.begin() + std::max(got, 0);
}

// In the group database: joined, though perhaps after this session began.
bool member_in_database(uid_t uid, gid_t gid)
{
    const passwd* user = ::getpwuid(uid);
    if (!user)
        return false;
    // The primary group is set in the user's own entry and often not repeated in the group's
    // member list.
    if (user->pw_gid == gid)
        return true;
    const std::string name = user->pw_name;
    const group* entry = ::getgrgid(gid);
    for (char** member = entry ? entry->gr_mem : nullptr; member && *member; ++member)
        if (name == *member)
            return true;
    return false;
}

}  // namespace

std::string mode_text(mode_t mode)
{
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    std::string letters = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : "-";
    // Shifts of 6, 3 and 0 bring down the bits of owner, group and others in turn: 0660 gives rw-,
    // rw- and ---.
    for (int shift = 6; shift >= 0; shift -= 3)
        for (const auto& [bit, letter] : {std::pair{4, 'r'}, std::pair{2, 'w'}, std::pair{1, 'x'}})
            letters += ((mode >> shift) & static_cast<mode_t>(bit)) ? letter : '-';
    return std::string(octal) + ", " + letters;
}

Permission_Refusal permission_refusal(const std::string& device)
{
    using Reason = Permission_Refusal::Reason;
    Permission_Refusal refusal;
    const uid_t uid = ::geteuid();
    refusal.user = user_name(uid);
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0)
        return refusal;
    refusal.owner = user_name(node.st_uid);
    refusal.group = group_name(node.st_gid);
    refusal.mode = node.st_mode;
    const bool group_may = (node.st_mode & S_IRGRP) && (node.st_mode & S_IWGRP);
    const bool in_group = in_process_groups(node.st_gid);
    if (group_may && uid != node.st_uid && !in_group) {
        if (member_in_database(uid, node.st_gid)) {
            refusal.reason = Reason::joined_since_login;
            return refusal;
        }
        if (refusal.group == ports_group) {
            refusal.reason = Reason::not_in_ports_group;
            return refusal;
        }
    }
    const auto may = [&](mode_t read, mode_t write) { return (node.st_mode & read) && (node.st_mode & write); };
    // Only one class of bits counts, as in the kernel: the owner's for the owner, even if the
    // group's would allow more, then the group's, then the others'.
    if (uid == node.st_uid ? may(S_IRUSR, S_IWUSR) : in_group ? group_may : may(S_IROTH, S_IWOTH))
        refusal.reason = Reason::mode_allows;
    else if (uid == node.st_uid)
        refusal.reason = Reason::owner_may_not;
    else if (in_group)
        refusal.reason = Reason::group_may_not;
    else
        refusal.reason = Reason::neither_owner_nor_group;
    return refusal;
}

}  // namespace port
