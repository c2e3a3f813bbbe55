// The settings files on Linux: opened without blocking, read only where they are regular files,
// saved as what they are (owner, mode, ACLs and other attributes, links).
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "messages/messages.h"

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
        result.problem = Problem{kind, file, {}, 0, error ? messages::error_text(error) : std::string()};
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
    return Problem{kind, file, {}, 0, messages::error_text(error)};
}

// A descriptor closed when it goes out of scope.
class File {
public:
    explicit File(int fd = -1) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // close's own error, which for some file systems is the write's.
    int close()
    {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// 0, or errno.
int write_all(int fd, std::string_view bytes)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

// The signals that end a program, held back while a save runs: one that comes in the meantime
// takes effect once the save has ended, so that no half-made file stays behind. A handler of
// the whole process's, not a thread's mask, since a signal goes to any thread that takes it.
volatile std::sig_atomic_t signal_held = 0;

class Signals_Held {
public:
    Signals_Held()
    {
        struct sigaction hold {};
        hold.sa_handler = [](int signal) { signal_held = signal; };
        sigfillset(&hold.sa_mask);
        for (std::size_t at = 0; at < std::size(held_); ++at)
            ::sigaction(held_[at], &hold, &previous_[at]);
    }
    ~Signals_Held()
    {
        for (std::size_t at = 0; at < std::size(held_); ++at)
            ::sigaction(held_[at], &previous_[at], nullptr);
        if (const int signal = std::exchange(signal_held, 0))
            ::raise(signal);
    }
    Signals_Held(const Signals_Held&) = delete;
    Signals_Held& operator=(const Signals_Held&) = delete;

private:
    static constexpr int held_[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    struct sigaction previous_[std::size(held_)] {};
};

#ifdef LPTPANEL_TEST_SEAMS
// The test build's stall in the middle of a save, so that a test can signal a save under way:
// with LPTPANEL_TEST_SAVE_STALL naming a FIFO, the save says "stalled" into it and goes on once
// the test has closed its end.
void stall_for_test()
{
    const char* fifo = std::getenv("LPTPANEL_TEST_SAVE_STALL");
    if (!fifo || !*fifo)
        return;
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (write_all(fd, "stalled\n") == 0) {
        pollfd closed{fd, 0, 0};
        ::poll(&closed, 1, 60000);
    }
    ::close(fd);
}
#else
void stall_for_test() {}
#endif

std::string folder_of(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
}

// A name beside file that is free now ("lptpanel.conf.a1B2c3").
std::string free_name_beside(const std::string& file)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned counter = 0;
    unsigned char random[6] = {};
    // Without the kernel's randomness the name is still one no other save of ours takes.
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
        for (std::size_t at = 0; at < sizeof random; ++at)
            random[at] = static_cast<unsigned char>((static_cast<unsigned>(::getpid()) + counter++) >> (at % 4 * 8));
    std::string name = file + ".";
    for (const unsigned char byte : random)
        name += letters[byte % (sizeof letters - 1)];
    return name;
}

// A new file in file's folder, made with no name (O_TMPFILE) where the file system can, so that
// an interrupted save leaves nothing; else with a free name beside file (named).
struct New_File {
    File file;
    std::string named;  // empty: it has no name yet
};

std::optional<New_File> new_file_beside(const std::string& file, int& error)
{
    File unnamed(::open(folder_of(file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed)
        return New_File{std::move(unnamed), {}};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno;
        return std::nullopt;
    }
    std::string temporary = file + ".XXXXXX";
    File named(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!named) {
        error = errno;
        return std::nullopt;
    }
    return New_File{std::move(named), std::move(temporary)};
}

// Gives a new file without a name the free name beside file; 0 or errno.
int name_beside(New_File& made, const std::string& file)
{
    if (!made.named.empty())
        return 0;
    const std::string descriptor = "/proc/self/fd/" + std::to_string(made.file.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = free_name_beside(file);
        int result = ::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc: the descriptor itself, which needs CAP_DAC_READ_SEARCH.
        if (result != 0 && errno == ENOENT)
            result = ::linkat(made.file.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (result == 0) {
            made.named = std::move(name);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The extended attributes of a file (its ACLs are two of them), by name.
std::optional<std::vector<std::string>> attribute_names(int fd)
{
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional<std::vector<std::string>>(std::vector<std::string>())
                                    : std::nullopt;
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue;  // one was added in between
        if (got < 0)
            return std::nullopt;
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t end = list.find('\0', at);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
}

std::optional<std::string> attribute(int fd, const std::string& name)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// The new file gets the old one's extended attributes, and loses any it got from its folder
// (a default ACL's). False where one cannot be copied (a user may not set every name space).
bool copy_attributes(int from, int to)
{
    const auto old_names = attribute_names(from);
    const auto new_names = attribute_names(to);
    if (!old_names || !new_names)
        return false;
    for (const std::string& name : *new_names)
        if (std::find(old_names->begin(), old_names->end(), name) == old_names->end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    for (const std::string& name : *old_names) {
        const auto value = attribute(from, name);
        if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

// What the old file is: its owner, group, mode and extended attributes.
struct Old_File {
    File file;  // open for reading, for its attributes
    struct stat status {};
};

enum class Outcome { done, keep_in_place };

struct Owner {
    uid_t user;
    gid_t group;
};

// Writes bytes to a new file beside file, gives it what the old file is (or, where there is
// none, new_owner where given), and renames it over file. keep_in_place where the new file
// cannot be made the same (another owner, attributes the caller may not set): nothing is
// changed then.
Outcome replace_file(const std::string& file, const std::string& bytes, const Old_File* old, mode_t mode,
                     std::optional<Problem>& problem, std::optional<Owner> new_owner = std::nullopt)
{
    int error = 0;
    auto made = new_file_beside(file, error);
    if (!made) {
        problem = save_problem(Problem_Kind::save_cannot_write, file, error);
        return Outcome::done;
    }
    const auto give_up = [&](Problem_Kind kind, int failure) {
        if (!made->named.empty())
            ::unlink(made->named.c_str());
        problem = save_problem(kind, file, failure);
        return Outcome::done;
    };
    const auto not_the_same = [&] {
        if (!made->named.empty())
            ::unlink(made->named.c_str());
        return Outcome::keep_in_place;
    };
    if ((error = write_all(made->file.get(), bytes)) != 0)
        return give_up(Problem_Kind::save_cannot_write, error);
    // Owner and group before the mode: a change of owner takes set-id bits away.
    if (old && ::fchown(made->file.get(), old->status.st_uid, old->status.st_gid) != 0)
        return not_the_same();
    if (new_owner && ::fchown(made->file.get(), new_owner->user, new_owner->group) != 0)
        return give_up(Problem_Kind::save_cannot_write, errno);
    if (old && !copy_attributes(old->file.get(), made->file.get()))
        return not_the_same();
    if (::fchmod(made->file.get(), mode) != 0)
        return old ? not_the_same() : give_up(Problem_Kind::save_cannot_write, errno);
    // On the disk before the name points at it, so that a crash leaves the old file or the new.
    if (::fsync(made->file.get()) != 0)
        return give_up(Problem_Kind::save_cannot_write, errno);
    stall_for_test();
    if ((error = name_beside(*made, file)) != 0)
        return give_up(Problem_Kind::save_cannot_write, error);
    if ((error = made->file.close()) != 0)
        return give_up(Problem_Kind::save_cannot_write, error);
    if (::rename(made->named.c_str(), file.c_str()) != 0)
        return give_up(Problem_Kind::save_cannot_replace, errno);
    return Outcome::done;
}

// Where the file cannot be replaced by another (more names than one, an owner or attributes a
// new file cannot be given): it is written over, after a copy of it beside it, which stays
// only if the write is cut off (a crash, a full disk).
std::optional<Problem> write_in_place(const std::string& file, const std::string& old_bytes, const std::string& bytes,
                                      const Old_File& old)
{
    int error = 0;
    auto copy = new_file_beside(file, error);
    if (!copy)
        return save_problem(Problem_Kind::save_cannot_write, file, error);
    // Each step: 0, or errno.
    const auto make_copy = [&] {
        if (const int failure = write_all(copy->file.get(), old_bytes))
            return failure;
        if (::fchmod(copy->file.get(), old.status.st_mode & 0600) != 0 || ::fsync(copy->file.get()) != 0)
            return errno;
        return name_beside(*copy, file);
    };
    if ((error = make_copy()) != 0) {
        if (!copy->named.empty())
            ::unlink(copy->named.c_str());
        return save_problem(Problem_Kind::save_cannot_write, file, error);
    }
    stall_for_test();
    File target(::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const auto open_the_same = [&] {
        struct stat status {};
        if (!target || ::fstat(target.get(), &status) != 0)
            return errno;
        // Another file took the name since it was read: this save gives way.
        return status.st_ino == old.status.st_ino && status.st_dev == old.status.st_dev ? 0 : EAGAIN;
    };
    const auto write_over = [&] {
        if (const int failure = write_all(target.get(), bytes))
            return failure;
        if (::ftruncate(target.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(target.get()) != 0)
            return errno;
        return target.close();
    };
    if ((error = open_the_same()) != 0) {
        ::unlink(copy->named.c_str());
        return save_problem(Problem_Kind::save_cannot_write, file, error);
    }
    // Cut off in the middle, the copy stays for the user to take back.
    if ((error = write_over()) != 0)
        return save_problem(Problem_Kind::save_cannot_write, file, error);
    ::unlink(copy->named.c_str());
    return std::nullopt;
}

// Where file leads when its symbolic links are followed (a dangling one's target too), or none
// and errno where they go round in circles.
std::optional<std::string> final_target(std::string file, int& error)
{
    for (int link = 0; link < 40; ++link) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return file;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            error = length < 0 ? errno : ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(length));
        file = target.front() == '/' ? target : folder_of(file) + "/" + target;
    }
    error = ELOOP;
    return std::nullopt;
}

// Makes folder and the folders above it that are missing; 0 or errno. Root (sudo -E, with the
// user's home) gives what it makes to the owner of the folder it is made in, so that a user's
// settings are not taken from the user: owner, that of the nearest folder that was there.
int make_folders(const std::string& folder, std::optional<Owner>& owner)
{
    std::vector<std::string> missing;
    std::string existing = folder;
    struct stat status {};
    while (::stat(existing.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return errno;
        missing.push_back(existing);
        const std::string above = folder_of(existing);
        if (above == existing)
            return ENOENT;
        existing = above;
    }
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    if (::geteuid() == 0)
        owner = Owner{status.st_uid, status.st_gid};
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if (::mkdir(made->c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (owner && ::chown(made->c_str(), owner->user, owner->group) != 0)
            return errno;
    }
    return 0;
}

bool read_only(const std::string& file, const struct stat& status)
{
    if ((status.st_mode & 0222) == 0)
        return true;
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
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
    // points at, made where it is missing, gets the text.
    int error = 0;
    const auto followed = final_target(file, error);
    if (!followed)
        return Problem{Problem_Kind::save_cannot_read, file, {}, 0, messages::error_text(error)};
    const std::string& target = *followed;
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
    // The next start would refuse a file larger than it reads.
    const std::optional<std::string> saved = settings::saved_with_port(read.bytes, value);
    if (!saved)
        return Problem{Problem_Kind::save_would_be_too_large, file, {}, 0, {}};
    const std::string& bytes = *saved;

    const Signals_Held held;
    std::optional<Problem> problem;
    if (read.missing) {
        std::optional<Owner> owner;
        if (const auto made = make_folders(folder_of(target), owner); made != 0)
            return Problem{Problem_Kind::save_cannot_make_folder, file, {}, 0, messages::error_text(made)};
        const mode_t mask = ::umask(0);
        ::umask(mask);
        replace_file(target, bytes, nullptr, 0666 & ~mask, problem, owner);
    } else {
        Old_File old{File(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW)), {}};
        if (!old.file || ::fstat(old.file.get(), &old.status) != 0 || !S_ISREG(old.status.st_mode))
            return Problem{Problem_Kind::save_cannot_read, file, {}, 0, messages::error_text(old.file ? errno : EINVAL)};
        if (read_only(target, old.status))
            return Problem{Problem_Kind::save_read_only, file, {}, 0, {}};
        // Another name of the file would keep the old text.
        if (old.status.st_nlink > 1 ||
            replace_file(target, bytes, &old, old.status.st_mode & 07777, problem) == Outcome::keep_in_place)
            problem = write_in_place(target, read.bytes, bytes, old);
    }
    if (problem)
        problem->file = file;
    return problem;
}
