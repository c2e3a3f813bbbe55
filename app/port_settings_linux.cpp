// The settings files through Qt's QSettings (INI).
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "port_settings.h"

namespace {

// QSettings writes a key as section/key: this is port= under [lptpanel].
const QString port_key = QStringLiteral("lptpanel/port");

// The user's configuration folder: an absolute $XDG_CONFIG_HOME, else ~/.config.
std::string config_home()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    // Without an absolute HOME the password database is asked, which may have no entry for the
    // user either; the result is then empty and callers must test for it.
    if (!home || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

// 0 where the file can be read, ENOENT where there is none, else why not. QSettings reads an
// unreadable file as an empty one.
int readability(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char byte;
    // A folder opens for reading but fails here with EISDIR, so opening alone proves too little.
    // An empty file reads 0 bytes, which is no error. The error is saved before close, which may
    // change errno.
    const int error = ::read(fd, &byte, 1) < 0 ? errno : 0;
    ::close(fd);
    return error;
}

}  // namespace

// Empty where no home folder is known, so that no path is built from the root by mistake.
std::string user_settings_file()
{
    const std::string home = config_home();
    return home.empty() ? std::string() : home + "/lptpanel/lptpanel.conf";
}

std::vector<std::string> settings_files()
{
    std::vector<std::string> files;
    // The user's file goes first because the reader stops at the first file that names a port.
    if (const std::string user = user_settings_file(); !user.empty())
        files.push_back(user);
    files.push_back("/etc/xdg/lptpanel/lptpanel.conf");
    return files;
}

Port_Settings read_port_settings(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        const int error = readability(file);
        // ENOTDIR means that a part of the path is a plain file, so the settings file cannot
        // exist: the same as missing.
        if (error == ENOENT || error == ENOTDIR)
            continue;
        if (error != 0)
            return {std::nullopt, "Cannot read " + file + ": " + std::strerror(error)};
        const QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return {std::nullopt, "Cannot read " + file + ": it is not a settings file ([lptpanel], then port=...)"};
        const QVariant value = settings.value(port_key);
        // A file without the key leaves the choice to the next one.
        if (!value.isValid())
            continue;
        // A value with commas is a list to QSettings: the text as it stood, for the message.
        const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(","))
                                                                      : value.toString();
        return {Port_Setting{text.toStdString(), file}, {}};
    }
    return {};
}

std::string write_port_setting(const std::string& file, const std::string& value)
{
    // With an error_code the call reports failure without throwing, and a folder that already
    // exists is no error.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    if (error)
        return "cannot make the folder of " + file + ": " + error.message();
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    settings.setValue(port_key, QString::fromStdString(value));
    // setValue only changes the copy in memory; sync writes it now, so the status read next covers
    // the write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return "cannot write " + file;
    return {};
}
