// The settings files on Linux: opened without blocking, read only where they are regular files,
// replaced by a rename.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "settings/port_settings.h"

namespace {

using settings::Problem;
using settings::Problem_Kind;

// The user's configuration folder: an absolute $XDG_CONFIG_HOME, else ~/.config.
std::string config_home()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

Problem_Kind kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return Problem_Kind::is_directory;
    if (S_ISFIFO(mode))
        return Problem_Kind::is_fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Problem_Kind::is_device;
    if (S_ISSOCK(mode))
        return Problem_Kind::is_socket;
    return Problem_Kind::not_a_file;
}

}  // namespace

// A FIFO or a device is refused before it is opened (an open may block, or do something), and
// again after, in case the name was swapped in between; O_NONBLOCK keeps that open from hanging.
Settings_File_Bytes read_settings_file(const std::string& file)
{
    const auto failed = [&](Problem_Kind kind, int error = 0) {
        Settings_File_Bytes result;
        result.problem = Problem{kind, file, {}, 0, error ? std::strerror(error) : std::string()};
        return result;
    };
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            Settings_File_Bytes result;
            result.missing = true;
            return result;
        }
        return failed(Problem_Kind::cannot_open, error);
    }
    if (!S_ISREG(status.st_mode))
        return failed(kind_of(status.st_mode));
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(Problem_Kind::cannot_open, errno);
    Settings_File_Bytes result;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        ::close(fd);
        return S_ISREG(status.st_mode) ? failed(Problem_Kind::cannot_read, error) : failed(kind_of(status.st_mode));
    }
    result.mode = status.st_mode & 07777;
    if (static_cast<unsigned long long>(status.st_size) > settings::max_file_size) {
        ::close(fd);
        return failed(Problem_Kind::too_large);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return failed(Problem_Kind::cannot_read, error);
        }
        if (count == 0)
            break;
        result.bytes.append(buffer, static_cast<std::size_t>(count));
        // It grew since its size was taken.
        if (result.bytes.size() > settings::max_file_size) {
            ::close(fd);
            return failed(Problem_Kind::too_large);
        }
    }
    ::close(fd);
    return result;
}

namespace {

Problem save_problem(Problem_Kind kind, const std::string& file, int error)
{
    return Problem{kind, file, {}, 0, std::strerror(error)};
}

// Writes bytes to a new file in file's folder and renames it over file.
std::optional<Problem> replace_file(const std::string& file, const std::string& bytes, mode_t mode)
{
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return save_problem(Problem_Kind::save_cannot_write, file, errno);
    const auto give_up = [&](Problem_Kind kind, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return save_problem(kind, file, error);
    };
    if (::fchmod(fd, mode) != 0)
        return give_up(Problem_Kind::save_cannot_write, errno);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return give_up(Problem_Kind::save_cannot_write, errno);
        written += static_cast<std::size_t>(count);
    }
    // On the disk before the name points at it, so that a crash leaves the old file or the new.
    if (::fsync(fd) != 0)
        return give_up(Problem_Kind::save_cannot_write, errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return save_problem(Problem_Kind::save_cannot_write, file, error);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return save_problem(Problem_Kind::save_cannot_replace, file, error);
    }
    return std::nullopt;
}

}  // namespace

std::string user_settings_file()
{
    const std::string home = config_home();
    return home.empty() ? std::string() : home + "/lptpanel/lptpanel.conf";
}

std::vector<std::string> settings_files()
{
    std::vector<std::string> files;
    if (const std::string user = user_settings_file(); !user.empty())
        files.push_back(user);
    files.push_back("/etc/xdg/lptpanel/lptpanel.conf");
    return files;
}

std::optional<Problem> write_port_setting(const std::string& file, const std::string& value)
{
    if (file.empty())
        return Problem{Problem_Kind::save_no_home, {}, {}, 0, {}};
    // A settings file that is a link (to a folder of dotfiles, say) stays one: the file it
    // points at is the one replaced.
    std::string target = file;
    if (char* resolved = ::realpath(file.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const Settings_File_Bytes read = read_settings_file(target);
    if (read.problem) {
        switch (read.problem->kind) {
        case Problem_Kind::too_large:
            return Problem{Problem_Kind::save_too_large, file, {}, 0, {}};
        case Problem_Kind::cannot_open:
        case Problem_Kind::cannot_read:
            return Problem{Problem_Kind::save_cannot_read, file, {}, 0, read.problem->system_error};
        default:
            return Problem{Problem_Kind::save_not_a_file, file, {}, 0, {}};
        }
    }
    mode_t mode = static_cast<mode_t>(read.mode);
    if (read.missing) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
        if (error)
            return Problem{Problem_Kind::save_cannot_make_folder, file, {}, 0, error.message()};
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (auto problem = replace_file(target, settings::with_port(read.bytes, value), mode)) {
        problem->file = file;
        return problem;
    }
    return std::nullopt;
}
