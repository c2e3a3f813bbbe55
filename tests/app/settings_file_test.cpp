// The settings file's writer on bytes, and the Linux binding on real files: what it refuses to
// read, what a save keeps (text, owner, mode, ACLs, attributes, links) or refuses, and a read
// racing saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/port_settings.h"
#include "settings/settings_file.h"

namespace {

namespace fs = std::filesystem;
using settings::Problem_Kind;

// Builds a UTF-16 file image for the writer's cases: the byte-order mark FF FE, then each unit
// with its low byte first. U+00FC becomes FC 00, and plain ASCII gets a zero as its second byte.
std::string utf16le(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The same with the high byte first, after the mark FE FF: U+00FC becomes 00 FC. The two differ in
// nothing else, so a writer that mixes up the byte order fails one of them.
std::string utf16be(const std::u16string& text)
{
    std::string bytes = "\xFE\xFF";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// Compares the writer's output byte for byte, then gives the expected bytes to the reader, so that
// writer and reader must agree on which line is the port's.
TEST(SettingsWriter, ChangesOnlyThePortLine)
{
    struct Case {
        const char* name;
        // Held as std::string because the UTF-16 rows contain zero bytes, at which a C string
        // would end.
        std::string before, after;
    };
    // A new line copies the file's own line end and encoding. It goes after the section's last
    // entry, ahead of trailing comments, and a missing final line end stays missing. A new section
    // is set off by a blank line and does end its last line: "[a]\r\nb=c" first gets the line end
    // it lacks, then an empty line, the header and the port.
    const std::vector<Case> cases = {
        {"empty", "", "[lptpanel]\nport=0x278\n"},
        {"comments, other sections, the key's spelling and spaces kept",
         "; mine\n[other]\nkey=a,b\n#port=1\n\n[LPTPANEL]\n# card\n  Port = 0x3bc  \n[x]\nport=1\n",
         "; mine\n[other]\nkey=a,b\n#port=1\n\n[LPTPANEL]\n# card\n  Port = 0x278  \n[x]\nport=1\n"},
        {"only the first port", "[lptpanel]\nport=0x3bc\nport=632\n", "[lptpanel]\nport=0x278\nport=632\n"},
        {"an empty value", "[lptpanel]\nport=\nx=1\n", "[lptpanel]\nport=0x278\nx=1\n"},
        {"a bad value", "[lptpanel]\nport=\"lpt1\"\n", "[lptpanel]\nport=0x278\n"},
        {"CR LF, a section without a port: after its last entry",
         "[lptpanel]\r\nname=x\r\n; about [other]\r\n\r\n[other]\r\nport=1\r\n",
         "[lptpanel]\r\nname=x\r\nport=0x278\r\n; about [other]\r\n\r\n[other]\r\nport=1\r\n"},
        {"lone CR", "[lptpanel]\rname=x\r", "[lptpanel]\rname=x\rport=0x278\r"},
        {"the header alone, no final line end", "[lptpanel]", "[lptpanel]\nport=0x278"},
        {"an entry, no final line end", "[lptpanel]\nname=x", "[lptpanel]\nname=x\nport=0x278"},
        {"no final line end on the port", "[lptpanel]\nport=632", "[lptpanel]\nport=0x278"},
        {"no section: added at the end", "; only a comment\n", "; only a comment\n\n[lptpanel]\nport=0x278\n"},
        {"no section, no final line end", "[a]\r\nb=c", "[a]\r\nb=c\r\n\r\n[lptpanel]\r\nport=0x278\r\n"},
        {"the second [lptpanel] section is not the one", "[lptpanel]\nx=1\n[lptpanel]\nport=632\n",
         "[lptpanel]\nx=1\nport=0x278\n[lptpanel]\nport=632\n"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF[lptpanel]\nport=632\n", "\xEF\xBB\xBF[lptpanel]\nport=0x278\n"},
        {"Latin-1 elsewhere", "; f\xFCr Relais\n[lptpanel]\nport=632\n", "; f\xFCr Relais\n[lptpanel]\nport=0x278\n"},
        {"UTF-16 LE, CR LF", utf16le(u"; \u00fc\r\n[lptpanel]\r\nport=632\r\n"),
         utf16le(u"; \u00fc\r\n[lptpanel]\r\nport=0x278\r\n")},
        {"UTF-16 BE, no section", utf16be(u"[a]\nb=c\n"), utf16be(u"[a]\nb=c\n\n[lptpanel]\nport=0x278\n")},
        {"UTF-16 LE, a section without a port", utf16le(u"[lptpanel]\r\n"), utf16le(u"[lptpanel]\r\nport=0x278\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings::with_port(c.before, "0x278"), c.after);
        // "f" is just the file name that a message would show; no file is opened.
        const settings::Port_Entry read = settings::find_port(c.after, "f");
        EXPECT_EQ(read.value, "0x278");
        EXPECT_FALSE(read.problem);
    }
}

// A second key beside the port: each is found, replaced and refused on its own, its messages
// naming it and its own length.
TEST(SettingsKeys, EachKeyIsReadWrittenAndNamedOnItsOwn)
{
    // The 12 is the longest value in bytes that this key accepts, as the refusal below spells out.
    constexpr settings::Key label{"label", 12, "relay"};
    const std::string bytes = "[lptpanel]\nport=0x278\n  Label = relay, lamp \n";
    // Spaces around the value are dropped but the comma and the space inside it stay. "relay,
    // lamp" is 11 bytes, one below the limit.
    EXPECT_EQ(settings::find_entry(bytes, label, "f").value, "relay, lamp");
    EXPECT_EQ(settings::find_port(bytes, "f").value, "0x278");
    // Replacing swaps the value alone: the indent, the spelling "Label" and the space before the
    // line end survive. Where the key is absent, as in the next check, a line is added in the
    // key's own spelling.
    EXPECT_EQ(settings::with_entry(bytes, label, "lamp"), "[lptpanel]\nport=0x278\n  Label = lamp \n");
    EXPECT_EQ(settings::with_entry("[lptpanel]\nport=1\n", label, "lamp"), "[lptpanel]\nport=1\nlabel=lamp\n");
    EXPECT_EQ(settings::with_port(bytes, "632"), "[lptpanel]\nport=632\n  Label = relay, lamp \n");

    struct Case {
        std::string bytes;
        Problem_Kind kind;
        std::string text;
    };
    // "relay, lamp 2" is 13 bytes, one more than allowed. In the second row the byte 01 appears in
    // the message as the four characters \x01, so that the message itself holds no control
    // character.
    const std::vector<Case> cases = {
        {"[lptpanel]\nlabel=relay, lamp 2\nport=0x278\n", Problem_Kind::value_too_long,
         "f: label 'relay, lamp 2' is too long (13 bytes): a label is at most 12."},
        {"[lptpanel]\nlabel=a\x01\n", Problem_Kind::value_control,
         "f: label 'a\\x01' holds a control character (shown as \\xNN): a label is written in plain characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const settings::Entry entry = settings::find_entry(c.bytes, label, "f");
        // Fatal, because the checks below dereference the problem. A refused entry must carry no
        // value, so a caller cannot use one by mistake.
        ASSERT_TRUE(entry.problem);
        EXPECT_FALSE(entry.value);
        EXPECT_EQ(entry.problem->kind, c.kind);
        EXPECT_EQ(settings::problem_text(*entry.problem), c.text);
    }
    // The port's reading is not the label's: a label's fault leaves the port readable.
    EXPECT_EQ(settings::find_port(cases[0].bytes, "f").value, "0x278");
}

// A folder of the test's own, removed afterwards.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, which is why the name is a modifiable string and
        // ends in them.
        std::string name = (fs::temp_directory_path() / "lptpanel-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        // Set after the check: if no folder could be made, the path stays empty and TearDown has
        // nothing to remove.
        folder = name;
    }
    // Symbolic links are removed as links, so whatever they point to outside the folder stays.
    void TearDown() override { fs::remove_all(folder); }

    // Replaces what the file held. The stream is a temporary, closed at the end of the statement,
    // so the text can be read back by the next line of a test.
    static void write(const fs::path& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    // Reads through any link. A file that cannot be opened gives an empty string, which then fails
    // the comparison with the text expected.
    static std::string contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder;
};

// Each of these must be refused with its own kind and message. A plain blocking open of the FIFO
// would wait for a writer, so a reader that did that would hang here instead of failing.
TEST_F(SettingsFiles, RefusesWhatIsNotARegularFileOfSensibleSize)
{
    const fs::path fifo = folder / "fifo", loop = folder / "loop", large = folder / "large";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link names itself, so following it ends in the system's error for too many links.
    fs::create_symlink("loop", loop);
    // The port comes first and is valid, so size alone can be the reason to refuse. The lines
    // around the filler add 11 + 11 + 2 + 1 bytes, which puts the file 25 bytes over the limit.
    write(large, "[lptpanel]\nport=0x278\n; " + std::string(settings::max_file_size, 'x') + "\n");
    struct Case {
        std::string file;
        Problem_Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {fifo.string(), Problem_Kind::is_fifo, "Cannot read " + fifo.string() + ": it is a named pipe (FIFO), not a settings file."},
        {folder.string(), Problem_Kind::is_directory, "Cannot read " + folder.string() + ": it is a folder, not a settings file."},
        {"/dev/null", Problem_Kind::is_device, "Cannot read /dev/null: it is a device, not a settings file."},
        {loop.string(), Problem_Kind::cannot_open, "Cannot read " + loop.string() + ": Too many levels of symbolic links"},
        {large.string(), Problem_Kind::too_large,
         "Cannot read " + large.string() + ": it is larger than 1024 KiB, too large for a settings file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The second name is there to be left alone: a first file that exists but is refused must
        // end the search, with the problem naming that file.
        const Port_Settings read = read_port_settings({c.file, "/etc/hostname"});
        ASSERT_TRUE(read.problem);
        EXPECT_EQ(read.problem->kind, c.kind);
        EXPECT_EQ(settings::problem_text(*read.problem), c.text);
        EXPECT_FALSE(read.port);
    }
}

// Saves through a link to a file in another folder. A save that replaced the name it was given
// would turn the link into a plain file and leave the real one unchanged.
TEST_F(SettingsFiles, ASaveKeepsEveryOtherByteTheModeAndALink)
{
    const fs::path real = folder / "dotfiles" / "lptpanel.conf", link = folder / "lptpanel.conf";
    fs::create_directories(real.parent_path());
    const std::string before = "# mine\r\n[other]\r\nkey=a,b\r\n[lptpanel]\r\nport = 632 \r\n";
    write(real, before);
    // Set by chmod so that the umask has no say. 0640 differs from the 0644 a new file commonly
    // gets, which would show a save that did not carry the mode over.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, link);

    // What comes back is the problem, if there is one; an empty result means the port was saved.
    EXPECT_FALSE(write_port_setting(link.string(), "0x278"));
    EXPECT_EQ(contents(real), "# mine\r\n[other]\r\nkey=a,b\r\n[lptpanel]\r\nport = 0x278 \r\n");
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat status {};
    ASSERT_EQ(::stat(real.c_str(), &status), 0);
    // The mask cuts off the file type and keeps the permissions with the setuid, setgid and sticky
    // bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The folder holds the real file alone, the link being one level up, so a forgotten temporary
    // file would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1)
        << "no file left beside it";
}

TEST_F(SettingsFiles, ASaveMakesTheFolderOrSaysWhyNot)
{
    // Neither "config" nor "lptpanel" exists yet, so the save has to make two levels of folders
    // before the file.
    const fs::path made = folder / "config" / "lptpanel" / "lptpanel.conf";
    EXPECT_FALSE(write_port_setting(made.string(), "0xE010"));
    EXPECT_EQ(contents(made), "[lptpanel]\nport=0xE010\n");

    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain file stands where the last row needs a folder, which makes the system answer "Not a
    // directory".
    write(folder / "file", "x");
    struct Case {
        std::string file;
        Problem_Kind kind;
        std::string text;
    };
    const std::string kept = "The port chosen is used, but not kept for the next start: ";
    // An empty name is how the caller says that there is no home folder. The other rows name a
    // path that exists but cannot take the file.
    const std::vector<Case> cases = {
        {"", Problem_Kind::save_no_home, kept + "there is no home folder to keep it in."},
        {fifo.string(), Problem_Kind::save_not_a_file, kept + fifo.string() + " is not a regular file, so it is left as it is."},
        {(folder / "file" / "lptpanel.conf").string(), Problem_Kind::save_cannot_make_folder,
         kept + "cannot make the folder of " + (folder / "file" / "lptpanel.conf").string() + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto problem = write_port_setting(c.file, "0x278");
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, c.kind);
        EXPECT_EQ(settings::problem_text(*problem), c.text);
    }
    // Checking the type is enough: a save by replacement would have put a regular file under this
    // name.
    EXPECT_TRUE(fs::is_fifo(fifo)) << "left as it was";
}

// What a file is besides its text: whatever a save must keep.
struct File_Facts {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    // Keyed by name, so the order in which the system lists them does not matter to the
    // comparison.
    std::map<std::string, std::string> attributes;  // ACLs among them
    // Defaulted, so a field added later is compared without a change here.
    bool operator==(const File_Facts&) const = default;
};

// Follows links and describes the file they lead to. It returns a value, so it uses EXPECT;
// gtest's ASSERT needs a function returning void.
File_Facts facts_of(const fs::path& file)
{
    File_Facts facts;
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
    facts.mode = status.st_mode & 07777;
    facts.links = status.st_nlink;
    char names[4096];
    const ssize_t size = ::listxattr(file.c_str(), names, sizeof names);
    // The names lie one after another, each ended by a zero byte: "user.note" takes 10 bytes, so
    // the next begins 10 further on. A failed listing gives -1 and the loop does not run.
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t length = ::getxattr(file.c_str(), names + at, value, sizeof value);
        // The length is passed on because an ACL's value is binary and may hold zeros. An empty or
        // unreadable value is kept as an empty string under its name.
        facts.attributes[names + at] = std::string(value, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    return facts;
}

// Lets gtest print both sides when two sets of facts differ. The mode is written in octal, then
// the stream goes back to decimal for the link count; attribute values may be binary, so their
// sizes are shown.
std::ostream& operator<<(std::ostream& out, const File_Facts& facts)
{
    out << facts.owner << ":" << facts.group << " mode " << std::oct << facts.mode << std::dec << " links "
        << facts.links;
    for (const auto& [name, value] : facts.attributes)
        out << " " << name << "(" << value.size() << " bytes)";
    return out;
}

// Returns void so that it can use ASSERT. A failing command marks the test failed and leaves this
// function, not its caller.
void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Each row: a settings file made as the row says, saved through the name the user's settings
// have; then its text, what it is, and what else is in the folder.
TEST_F(SettingsFiles, ASaveKeepsWhatTheFileIs)
{
    const bool root = ::geteuid() == 0;
    const std::string before = "; mine\n[lptpanel]\nport=632\n", after = "; mine\n[lptpanel]\nport=0x278\n";
    // Exactly at the limit: 11 bytes of header, the semicolon, the filler of max_file_size - 13
    // and a line end. It may still be read, but the 11 bytes of "port=0x278\n" take it over.
    const std::string near_limit = "[lptpanel]\n;" + std::string(settings::max_file_size - 13, 'x') + "\n";
    struct Case {
        const char* name;
        bool needs_root;
        std::function<void(const fs::path& folder)> make;  // makes folder/"lptpanel.conf" and whatever it leads to
        const char* real;  // the file that gets the text, in the folder
        // Empty means that the save must succeed.
        std::optional<Problem_Kind> refused;
        // Written in sorted order, as the names found are sorted before the comparison.
        std::vector<std::string> left;  // the folder's names afterwards
        std::string bytes_after;        // "": after, or before where refused
    };
    const auto plain = [&](mode_t mode) {
        // The mode is captured by value because it is gone once plain has returned, while the text
        // captured by reference lives as long as the test.
        return [&, mode](const fs::path& at) {
            write(at / "lptpanel.conf", before);
            ASSERT_EQ(::chmod((at / "lptpanel.conf").c_str(), mode), 0);
        };
    };
    // The read-only row also runs as root, whom the mode would not stop from writing, so the
    // refusal has to come from the saver looking at the mode.
    const std::vector<Case> cases = {
        {"a plain file", false, plain(0640), "lptpanel.conf", {}, {"lptpanel.conf"}, ""},
        {"another user's, saved by root", true,
         [&](const fs::path& at) {
             plain(0600)(at);
             // Owner and group get different numbers, neither of them root's, so both a lost owner
             // and a swapped pair would show.
             ASSERT_EQ(::chown((at / "lptpanel.conf").c_str(), 4321, 8765), 0);
         },
         "lptpanel.conf", {}, {"lptpanel.conf"}, ""},
        {"an ACL and extended attributes", false,
         [&](const fs::path& at) {
             plain(0600)(at);
             // Adding the ACL also changes the group bits of the mode to its mask, here from 0600
             // to 0660. The row need not say so, since the facts are taken after it has run.
             run("setfacl -m u:4321:r,g:8765:rw '" + (at / "lptpanel.conf").string() + "'");
             // The 5 is the length of "relay" without its ending zero, which is not stored.
             ASSERT_EQ(::setxattr((at / "lptpanel.conf").c_str(), "user.note", "relay", 5, 0), 0);
         },
         "lptpanel.conf", {}, {"lptpanel.conf"}, ""},
        {"no ACL, in a folder with a default ACL", false,
         [&](const fs::path& at) {
             plain(0600)(at);
             // Comes after the file is made, so the file has no ACL of its own. A replacement made
             // in this folder would inherit one, and the save must not leave it on the file.
             run("setfacl -d -m u:4321:rw '" + at.string() + "'");
         },
         "lptpanel.conf", {}, {"lptpanel.conf"}, ""},
        {"a symbolic link", false,
         [&](const fs::path& at) {
             fs::create_directories(at / "dotfiles");
             write(at / "dotfiles" / "lptpanel.conf", before);
             fs::create_symlink("dotfiles/lptpanel.conf", at / "lptpanel.conf");
         },
         "dotfiles/lptpanel.conf", {}, {"dotfiles", "lptpanel.conf"}, ""},
        {"a dangling symbolic link, through another", false,
         [&](const fs::path& at) {
             // One link is relative and the next absolute, and they end in a folder that does not
             // exist. The save has to follow both, make the folder and put the file there.
             fs::create_symlink("second", at / "lptpanel.conf");
             fs::create_symlink(at / "dotfiles" / "lptpanel.conf", at / "second");
         },
         "dotfiles/lptpanel.conf", {}, {"dotfiles", "lptpanel.conf", "second"}, "[lptpanel]\nport=0x278\n"},
        {"two hard links", false,
         [&](const fs::path& at) {
             plain(0644)(at);
             // The text is checked through the other name. Replacing lptpanel.conf would leave the
             // old port under this one and bring its link count down from 2 to 1.
             fs::create_hard_link(at / "lptpanel.conf", at / "other-name");
         },
         "other-name", {}, {"lptpanel.conf", "other-name"}, ""},
        {"read-only (0444)", false, plain(0444), "lptpanel.conf", Problem_Kind::save_read_only, {"lptpanel.conf"},
         before},
        {"the saved file would be over the limit", false,
         [&](const fs::path& at) { write(at / "lptpanel.conf", near_limit); }, "lptpanel.conf",
         Problem_Kind::save_would_be_too_large, {"lptpanel.conf"}, near_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root)
            continue;
        const fs::path at = folder / "case";
        // The rows share one folder, emptied first, so the names found afterwards belong to this
        // row.
        fs::remove_all(at);
        fs::create_directories(at);
        c.make(at);
        const fs::path real = at / c.real;
        // Follows links, so the dangling row gives false and has no facts to compare. was_link
        // looks at the name itself and is true there.
        const bool existed = fs::exists(real);
        // Taken before the save, as are existed and was_link; afterwards there would be nothing to
        // compare with.
        const File_Facts facts = existed ? facts_of(real) : File_Facts{};
        const bool was_link = fs::is_symlink(at / "lptpanel.conf");
        const auto problem = write_port_setting((at / "lptpanel.conf").string(), "0x278");
        EXPECT_EQ(problem ? std::optional(problem->kind) : std::nullopt, c.refused)
            << (problem ? settings::problem_text(*problem) : "");
        const std::string text = contents(real), wanted = c.bytes_after.empty() ? after : c.bytes_after;
        // A plain comparison keeps gtest from printing a megabyte for the row at the limit; the
        // size and the first 60 bytes are shown instead.
        EXPECT_TRUE(text == wanted) << text.size() << " bytes: " << text.substr(0, 60);
        if (existed) {
            // Holds for refused rows too: a save that is turned down must leave the file as it
            // was.
            EXPECT_EQ(facts_of(real), facts);
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(at))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(fs::is_symlink(at / "lptpanel.conf"), was_link) << "a link stays a link";
    }
}

// Root (sudo -E) makes a user's missing file and folders: they are the user's, as the folder
// they are made in is.
TEST_F(SettingsFiles, WhatRootMakesInAUsersFolderIsTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // The process stays root, so whatever it makes would belong to root unless the save hands it
    // over.
    ASSERT_EQ(::chown(folder.c_str(), 4321, 8765), 0);
    const fs::path made = folder / "config" / "lptpanel" / "lptpanel.conf";
    EXPECT_FALSE(write_port_setting(made.string(), "0x278"));
    // The file, then "lptpanel", then "config": handing over just the file would leave the user
    // with folders owned by root.
    for (const fs::path& path : {made, made.parent_path(), made.parent_path().parent_path()}) {
        SCOPED_TRACE(path.string());
        const File_Facts facts = facts_of(path);
        EXPECT_EQ(std::pair(facts.owner, facts.group), std::pair(uid_t{4321}, gid_t{8765}));
    }
}

// Checks the wording alone, from problems built by hand, so the paths need not exist.
TEST_F(SettingsFiles, RefusalsSayWhy)
{
    const std::string kept = "The port chosen is used, but not kept for the next start: ";
    EXPECT_EQ(settings::problem_text({Problem_Kind::save_read_only, "/h/lptpanel.conf", {}, 0, {}}),
              kept + "/h/lptpanel.conf is read-only, so it is left as it is.");
    EXPECT_EQ(settings::problem_text({Problem_Kind::save_would_be_too_large, "/h/lptpanel.conf", {}, 0, {}}),
              kept + "with it /h/lptpanel.conf would be larger than 1024 KiB, more than a settings file may be, so "
                     "it is left as it is.");
    // A name from the environment ($HOME) as a message shows values.
    EXPECT_EQ(settings::problem_text({Problem_Kind::is_fifo, "/h\n\x1B[31m/lptpanel.conf", {}, 0, {}}),
              "Cannot read /h\\x0A\\x1B[31m/lptpanel.conf: it is a named pipe (FIFO), not a settings file.");
}

// One thread saves while this one reads. A save that emptied the file and then wrote it would at
// times show a file without a port, or with part of one.
TEST_F(SettingsFiles, AReadRacingSavesGetsTheOldPortOrTheNew)
{
    const fs::path file = folder / "lptpanel.conf";
    write(file, "; a comment long enough to take more than one write of a careless writer\n[lptpanel]\nport=0x278\n");
    std::atomic<bool> saving{true};
    std::thread saver([&] {
        // Even rounds write 0x3BC and odd ones 0x278, so from the first round on each save changes
        // the value.
        for (int round = 0; round < 300; ++round)
            EXPECT_FALSE(write_port_setting(file.string(), round % 2 ? "0x278" : "0x3BC"));
        saving = false;
    });
    int reads = 0;
    // Stays empty while the reads are good. The first bad one is kept for the message and ends the
    // loop.
    std::string wrong;
    // The second condition makes sure of at least one read, even if the saver is done before the
    // loop starts.
    while ((saving || reads == 0) && wrong.empty()) {
        const Port_Settings read = read_port_settings({file.string()});
        if (read.problem)
            wrong = settings::problem_text(*read.problem);
        else if (!read.port)
            wrong = "no port";
        else if (read.port->value != "0x278" && read.port->value != "0x3BC")
            wrong = read.port->value;
        ++reads;
    }
    // Needed even when a bad read ended the loop early: destroying a thread that is still joinable
    // ends the program, and the folder must not be removed while saves go on.
    saver.join();
    EXPECT_EQ(wrong, "") << "after " << reads << " reads";
}

}  // namespace
