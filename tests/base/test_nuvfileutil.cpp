// NUVFileUtil: path conventions, directory tests and removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base_test_support.h"
#include "nuv_base.h"
#include "simhost.h"

namespace {

// Directory listings come in no fixed order, so they are sorted before being compared. The
// parameter is a copy, which leaves the caller's vector as it is.
std::vector<std::string> Sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

unsigned Mode(const std::string& path)
{
    struct stat info;
    // The failure value 0xFFFF lies above anything the mask 07777 lets through, so a missing file
    // cannot be mistaken for one with an odd mode.
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
}

// A stand-in for |tool| that records each argument as "[arg]" on a line of
// its own in <tool>.args and exits with |status|.
void RecordingTool(const std::string& tool, int status = 0)
{
    // After its arguments each call writes one blank line, which separates the calls. Five
    // arguments therefore make six lines, and two such calls twelve. The status lets a test play a
    // failing tool.
    simhost::WriteScript(simhost::Path("bin/" + tool),
                         "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"$SIMHOST_ROOT/" +
                             tool + ".args\"\necho >> \"$SIMHOST_ROOT/" + tool + ".args\"\nexit " +
                             std::to_string(status) + "\n");
}

std::vector<std::string> Args(const std::string& tool)
{
    // An empty result means that the tool did not run at all: even a call without arguments would
    // have left its blank line.
    std::vector<std::string> lines = simhost::ReadLines(tool + ".args");
    return lines;
}

bool Present(const std::string& path)
{
    // lstat does not follow links, so a dangling link still counts as present. With stat, a link
    // left behind by a deletion could go unnoticed.
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool IsRegular(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TEST(NUVFileUtilConventions, FixedValues)
{
    std::vector<std::string> illegal;
    for (const NUVString& c : NUVFileUtil::GetIllegalCharacters())
        illegal.push_back(c.GetUTF8String());
    // The vectors are compared element by element, so the order of the characters is fixed by this
    // test as well as the set.
    EXPECT_EQ(illegal, (std::vector<std::string>{"\\", "/", "?", "*", "<", "\"", ">", "|"}));
    EXPECT_TRUE(NUVFileUtil::GetReservedNames().empty());
    EXPECT_EQ(NUVFileUtil::GetSeparator().GetUTF8String(), "/");
}

TEST(NUVFileUtilDirectories, IsDirectory)
{
    simhost::MakeDirs("dir");
    simhost::WriteFile("file", "");
    ASSERT_EQ(symlink("dir", "dirlink"), 0);

    // A bound Unix socket puts an entry into the directory that is neither a file nor a directory.
    // The short relative name matters: sun_path holds 108 bytes on Linux, and snprintf would
    // silently cut a longer path.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        std::string path;
        bool directory;
    };
    // One trailing backslash is accepted like a trailing separator, a second one is not. A link to
    // a directory counts as a directory, while an empty path and a lone backslash do not.
    const Case cases[] = {
        {"dir", true},   {"dir\\", true},   {"dir\\\\", false},
        {"dir/", true},  {"dirlink", true}, {simhost::Path("dir"), true},
        {"file", false}, {"sock", false},   {"missing", false},
        {"", false},     {"\\", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NUVFileUtil::IsDirectory(N(c.path)), c.directory) << c.path;

    // A block device, where the sandbox may create one.
    if (mknod("blockdev", S_IFBLK | 0600, makedev(7, 0)) == 0) {
        EXPECT_FALSE(NUVFileUtil::IsDirectory(N("blockdev")));
    }
    close(sock);
}

TEST(NUVFileUtilDirectories, DeleteDirectoryItself)
{
    simhost::WriteFile("full/entry", "x");
    simhost::MakeDirs("empty");
    NUVFile full = F("full");
    // The result is 0 for success and 1 for failure, the reverse of the booleans used elsewhere.
    // With true the directory itself is removed, but only if it is empty; a full one is left with
    // all its entries.
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(full, true), 1);
    EXPECT_TRUE(Present("full/entry"));
    NUVFile empty = F("empty");
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(empty, true), 0);
    EXPECT_FALSE(Present("empty"));
    // The object still names the directory after it has been removed, so it is no sign of whether
    // the directory exists.
    EXPECT_EQ(PathOf(empty), "empty");
}

TEST(NUVFileUtilDirectories, DeleteDirectoryEntries)
{
    simhost::WriteFile("tree/a", "1");
    simhost::WriteFile("tree/.hidden", "2");
    simhost::MakeDirs("tree/emptysub");
    simhost::WriteFile("tree/fullsub/inner", "3");
    simhost::WriteFile("outside", "keep");
    // A relative link target is resolved from the directory that holds the link, so "../outside"
    // inside tree means the file next to tree.
    ASSERT_EQ(symlink("../outside", "tree/link"), 0);
    NUVFile tree = F("tree");
    // With false the directory stays and its entries are removed one level deep, hidden ones
    // included. The result is 0 even though fullsub survives because it is not empty, so 0 does
    // not promise an empty directory.
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(tree, false), 0);
    EXPECT_TRUE(Present("tree"));
    EXPECT_FALSE(Present("tree/a"));
    EXPECT_FALSE(Present("tree/.hidden"));
    EXPECT_FALSE(Present("tree/emptysub"));
    EXPECT_FALSE(Present("tree/link"));
    EXPECT_TRUE(Present("tree/fullsub/inner"));
    // The link was removed as an entry; following it would have deleted or changed the file
    // outside the tree.
    EXPECT_EQ(simhost::ReadFile("outside"), "keep");

    simhost::WriteFile("regular", "");
    NUVFile regular = F("regular");
    // A regular file is refused in both modes and stays, so the call cannot be used as a general
    // delete.
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(regular, false), 1);
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(regular, true), 1);
    EXPECT_TRUE(Present("regular"));
    NUVFile none;
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(none, false), 1);
    NUVFile missing = F("missing");
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(missing, false), 1);
}

TEST(NUVFileUtilDirectories, LongEntryPathsNameOnlyTheirEntry)
{
    // A directory path of 261 bytes: an entry path cut to 255 bytes would
    // name the sibling "victim" below.
    const std::string parent(200, 'x');
    const std::string directory = parent + "/" + std::string(60, 's');
    const std::string victim = parent + "/" + std::string(54, 's');
    // Guards the arithmetic of the test: 200 + 1 + 54 = 255, so an entry path cut to 255 bytes
    // must be exactly the victim's. If the lengths were changed carelessly, the test would pass
    // without testing anything.
    ASSERT_EQ((directory + "/f").substr(0, 255), victim);
    simhost::WriteFile(directory + "/f", "entry");
    // The name alone stays under the usual limit of 255 bytes per component, while the full path
    // comes to 261 + 1 + 250 = 512 bytes.
    simhost::WriteFile(directory + "/" + std::string(250, 'n'), "long name");
    simhost::WriteFile(victim, "keep");

    NUVFile dir = F(directory);
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(dir, false), 0);
    EXPECT_FALSE(Present(directory + "/f"));
    EXPECT_FALSE(Present(directory + "/" + std::string(250, 'n')));
    EXPECT_EQ(simhost::ReadFile(victim), "keep");
}

// ---- the running program -------------------------------------------------------------

TEST(NUVFileUtilExecutable, PathAndDirectory)
{
    simhost::SetExecutablePath("/opt/app/bin/prog");
    EXPECT_EQ(NUVFileUtil::GetCurrentExecutablePath(true).GetUTF8String(), "/opt/app/bin/prog");
    // False asks for the directory, which comes without its trailing separator.
    EXPECT_EQ(NUVFileUtil::GetCurrentExecutablePath(false).GetUTF8String(), "/opt/app/bin");

    simhost::SetExecutablePath("/prog");
    // For a program directly under the root, nothing is left once the name and separator are cut
    // off. Code that appends "/name" to this still gets a correct absolute path.
    EXPECT_EQ(NUVFileUtil::GetCurrentExecutablePath(false).GetUTF8String(), "");

    // Longer than the first buffer: still whole.
    const std::string deep = "/" + std::string(300, 'd') + "/caf\xC3\xA9";
    // The path has 1 + 300 + 1 + 5 = 307 bytes. Its last letter takes two bytes in UTF-8, so the
    // test also covers the conversion of the text.
    simhost::SetExecutablePath(deep);
    EXPECT_EQ(NUVFileUtil::GetCurrentExecutablePath(true).GetUTF8String(), deep);
    EXPECT_EQ(NUVFileUtil::GetCurrentExecutablePath(false).GetUTF8String(),
              "/" + std::string(300, 'd'));

    // When the path cannot be determined, both forms answer an empty text, which callers have to
    // test for. The simulated failure is switched off again before the next question.
    simhost::FailExecutablePath(true);
    EXPECT_TRUE(NUVFileUtil::GetCurrentExecutablePath(true).empty());
    EXPECT_TRUE(NUVFileUtil::GetCurrentExecutablePath(false).empty());
    simhost::FailExecutablePath(false);

    simhost::SetExecutablePath("");
    const std::string real = NUVFileUtil::GetCurrentExecutablePath(true).GetUTF8String();
    // From here on the real path of the running test program is reported. The check depends on the
    // program's file name, so renaming the test target means changing this text too.
    EXPECT_NE(real.find("base_test_nuvfileutil"), std::string::npos) << real;
}

// ---- unique directories ----------------------------------------------------------------

TEST(NUVFileUtilUnique, DirectoryNameShape)
{
    // Without a mask the mode checked at the end is exactly the one that was asked for.
    umask(0);
    simhost::MakeDirs("parent");
    const NUVFile made = NUVFileUtil::CreateUniqueDirectory(N("parent"), N("pre_"));
    ASSERT_TRUE(made.HasPath());
    const std::string path = PathOf(made);
    // The first group and the start of the last vary in length because the numbers are printed
    // without padding. The groups between always have four digits: setting 0x4000 on a value below
    // 0x1000 gives 4xxx, and 0x8000 plus a remainder below 16383 runs from 8000 to bffe, hence the
    // [89ab].
    static const std::regex shape(
        R"(^parent/pre_[0-9a-f]+-4[0-9a-f]{3}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]*4[0-9a-f]{3}$)");
    EXPECT_TRUE(std::regex_match(path, shape)) << path;
    EXPECT_TRUE(NUVFileUtil::IsDirectory(made.GetPath()));
    EXPECT_EQ(Mode(path), 0775u);
}

TEST(NUVFileUtilUnique, DirectoryNameComesFromTheSeededGenerator)
{
    simhost::MakeDirs("parent");
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The generator is seeded with the current second. Only if the clock shows the same second
        // before and after the call is the seed known; otherwise the attempt is dropped and
        // repeated, up to five times.
        const time_t before = time(nullptr);
        const NUVFile made = NUVFileUtil::CreateUniqueDirectory(N("parent/"), N("p"));
        const time_t after = time(nullptr);
        if (before != after) continue;
        // Seeding again with the same second replays the numbers the call has just drawn, so the
        // expected name can be computed independently.
        srand(static_cast<unsigned>(before));
        unsigned d[7];
        // Index 0 is unused, so that d[1] is the first number drawn. The name uses the draws
        // backwards: the sixth begins it and the first ends it.
        for (int k = 1; k <= 6; ++k) d[k] = static_cast<unsigned>(rand());
        char name[64];
        snprintf(name, sizeof(name), "%x-%x-%x-%x-%x%x", d[6], (d[5] & 0xFFF) | 0x4000,
                 (d[4] & 0xFFF) | 0x4000, 0x8000 + (d[3] % 16383), d[2], (d[1] & 0xFFF) | 0x4000);
        // A separator is added even after the parent's own.
        EXPECT_EQ(PathOf(made), std::string("parent//p") + name);
        return;
    }
    FAIL() << "no call stayed within one second";
}

TEST(NUVFileUtilUnique, TwoDirectoriesWithinOneSecondCollide)
{
    simhost::MakeDirs("parent");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = time(nullptr);
        const NUVFile first = NUVFileUtil::CreateUniqueDirectory(N("parent"), N("same"));
        const NUVFile second = NUVFileUtil::CreateUniqueDirectory(N("parent"), N("same"));
        const time_t after = time(nullptr);
        ASSERT_TRUE(first.HasPath());
        if (before != after) continue;
        // Both calls seed with the same second and so build the same name. The second finds the
        // directory already there and returns an object without a path, so callers making several
        // directories in quick succession need different prefixes.
        EXPECT_FALSE(second.HasPath());
        return;
    }
    FAIL() << "no pair of calls stayed within one second";
}

TEST(NUVFileUtilUnique, DirectoryRefusals)
{
    simhost::WriteFile("file", "");
    // The parent has to be an existing directory. It is not created on demand, and each refusal
    // shows as an object without a path.
    EXPECT_FALSE(NUVFileUtil::CreateUniqueDirectory(NUVString(), N("p")).HasPath());
    EXPECT_FALSE(NUVFileUtil::CreateUniqueDirectory(N("file"), N("p")).HasPath());
    EXPECT_FALSE(NUVFileUtil::CreateUniqueDirectory(N("missing"), N("p")).HasPath());
}

TEST(NUVFileUtilUnique, TemporaryDirectory)
{
    EXPECT_EQ(PathOf(NUVFileUtil::GetSystemTempDirectory()), "/tmp");
    const NUVFile made = NUVFileUtil::CreateUniqueTemporaryDirectory();
    ASSERT_TRUE(made.HasPath());
    const std::string path = PathOf(made);
    EXPECT_EQ(path.rfind("/tmp/", 0), 0u);
    // Position 5 is the first character after "/tmp/". No further separator from there on means
    // that the directory lies directly in /tmp.
    EXPECT_EQ(path.find('/', 5), std::string::npos);
    EXPECT_TRUE(NUVFileUtil::IsDirectory(made.GetPath()));
    // The directory is made in /tmp itself, so the test has to remove it. It is still empty, which
    // is what rmdir requires.
    rmdir(path.c_str());
}

// ---- unique files -------------------------------------------------------------------------

std::string UniquePrefix()
{
    // The process id keeps test programs running at the same time apart, since they share /tmp,
    // and lets the count of leftovers see only files of this run.
    return "zeptest" + std::to_string(getpid()) + "_";
}

int CountTmpEntries(const std::string& prefix)
{
    int count = 0;
    std::vector<NUVString> names;
    NUVFileUtil::GetFileNamesInDirectory(N("/tmp"), N(prefix), NUVString(), NUVString(), names,
                                         false);
    // The listing ignores case and treats its arguments as patterns, so it may return more than
    // was meant. The exact comparison here counts only names that really begin with the prefix.
    for (const NUVString& name : names)
        if (name.GetUTF8String().rfind(prefix, 0) == 0) ++count;
    return count;
}

TEST(NUVFileUtilUnique, FileInTmpStaysThere)
{
    const std::string prefix = UniquePrefix();
    const NUVFile made = NUVFileUtil::CreateUniqueFile(N("/tmp"), N(prefix), N("log"));
    ASSERT_TRUE(made.HasPath());
    const std::string path = PathOf(made);
    // The six characters are the ones mkstemp puts in place of its XXXXXX; the dot and extension
    // are added afterwards. The prefix goes into the expression unescaped, which works because it
    // holds only letters, digits and an underscore.
    EXPECT_TRUE(std::regex_match(path, std::regex("^/tmp/" + prefix + "[A-Za-z0-9]{6}\\.log$")))
        << path;
    EXPECT_TRUE(IsRegular(path));
    EXPECT_EQ(simhost::ReadFile(path), "");
    EXPECT_EQ(Mode(path), 0600u);  // as mkstemp made it
    EXPECT_EQ(CountTmpEntries(prefix), 1);
    unlink(path.c_str());

    // The temporary variant takes no directory and has to end up in /tmp as well, so this file
    // also needs removing by the test.
    const NUVFile temporary = NUVFileUtil::CreateUniqueTemporaryFile(N(prefix), N("txt"));
    ASSERT_TRUE(temporary.HasPath());
    EXPECT_EQ(PathOf(temporary).rfind("/tmp/" + prefix, 0), 0u);
    EXPECT_TRUE(IsRegular(PathOf(temporary)));
    unlink(PathOf(temporary).c_str());
}

TEST(NUVFileUtilUnique, FileElsewhereIsMovedThereWithMode0644)
{
    umask(0);
    simhost::MakeDirs("dest");
    const std::string prefix = UniquePrefix();
    // The file is first made in /tmp and then moved. The target is therefore a new file with mode
    // 0644, not the 0600 of mkstemp, and the count of 0 shows that the original was removed from
    // /tmp.
    const NUVFile made = NUVFileUtil::CreateUniqueFile(N("dest"), N(prefix), N("log"));
    ASSERT_TRUE(made.HasPath());
    const std::string path = PathOf(made);
    EXPECT_TRUE(std::regex_match(path, std::regex("^dest/" + prefix + "[A-Za-z0-9]{6}\\.log$")))
        << path;
    EXPECT_TRUE(IsRegular(path));
    EXPECT_EQ(Mode(path), 0644u);
    EXPECT_EQ(CountTmpEntries(prefix), 0);

    const NUVFile bare = NUVFileUtil::CreateUniqueFile(N("dest"), N(prefix), NUVString());
    ASSERT_TRUE(bare.HasPath());
    // The dot is added even when the extension is empty, so the name ends in one.
    EXPECT_EQ(PathOf(bare).back(), '.');
    EXPECT_TRUE(IsRegular(PathOf(bare)));
    EXPECT_EQ(CountTmpEntries(prefix), 0);
}

TEST(NUVFileUtilUnique, FileInTmpWrittenDifferentlyIsNeitherCutNorDeleted)
{
    const std::string prefix = UniquePrefix();
    const NUVFile made = NUVFileUtil::CreateUniqueFile(N("/tmp/"), N(prefix), N("log"));
    ASSERT_TRUE(made.HasPath());
    const std::string path = PathOf(made);
    // "/tmp/" is the same directory as "/tmp" but a different text, so the target becomes
    // "/tmp//name", the very file that was just made. Copying it onto itself and deleting the
    // original would lose it; the checks ask for exactly one surviving file.
    EXPECT_EQ(path.rfind("/tmp//" + prefix, 0), 0u) << path;
    EXPECT_TRUE(IsRegular(path));
    EXPECT_EQ(CountTmpEntries(prefix), 1);
    unlink(path.c_str());
}

TEST(NUVFileUtilUnique, AFileThatCannotBeMovedIsAFailure)
{
    const std::string prefix = UniquePrefix();
    // Nothing can be created in /proc, even by root.
    const NUVFile made = NUVFileUtil::CreateUniqueFile(N("/proc"), N(prefix), N("log"));
    EXPECT_FALSE(made.HasPath());
    // The file made in /tmp before the failed move must be cleared away too, or each failure would
    // leave one behind.
    EXPECT_EQ(CountTmpEntries(prefix), 0);
}

TEST(NUVFileUtilUnique, ANameTakenInTheTargetDirectoryIsNeitherCutNorWrittenThrough)
{
    simhost::WriteFile("victim", "precious");
    simhost::MakeDirs("shared");
    const std::string prefix = UniquePrefix();
    // Between the rename in /tmp and the move, something plants a link
    // under the new name in the target directory.
    const std::string shared = "shared/";
    bool planted = false;
    simhost::SetOpenHook([&](const char* path, int flags) {
        // Only opens that may create a file below the target directory are of interest, and the
        // flag limits the planting to the first one. The link thus appears after the name was
        // chosen and just before the target is opened.
        if ((flags & O_CREAT) && std::string(path).rfind(shared, 0) == 0 && !planted) {
            // The link gets an absolute target because a relative one would be resolved from
            // inside shared and miss the victim.
            planted = symlink(simhost::Path("victim").c_str(), path) == 0;
        }
        return -2;
    });
    const NUVFile made = NUVFileUtil::CreateUniqueFile(N("shared"), N(prefix), N("log"));
    // The hook refers to local variables of this test, so it has to go before they do. It is
    // removed before the assertion below, which could end the test early.
    simhost::SetOpenHook(nullptr);
    // Without this the test would also pass if the link had never been planted, for instance
    // because the open no longer creates the file.
    ASSERT_TRUE(planted);
    // An open that followed the link would empty or overwrite the victim. The call has to give up
    // instead, and it still clears its file from /tmp.
    EXPECT_FALSE(made.HasPath());
    EXPECT_EQ(simhost::ReadFile("victim"), "precious");
    EXPECT_EQ(CountTmpEntries(prefix), 0);
}

TEST(NUVFileUtilUnique, FileRefusals)
{
    simhost::WriteFile("plain", "");
    // As for directories, the target has to be an existing directory; an empty path, a missing one
    // and a regular file are refused.
    EXPECT_FALSE(NUVFileUtil::CreateUniqueFile(NUVString(), N("p"), N("log")).HasPath());
    EXPECT_FALSE(NUVFileUtil::CreateUniqueFile(N("missing"), N("p"), N("log")).HasPath());
    EXPECT_FALSE(NUVFileUtil::CreateUniqueFile(N("plain"), N("p"), N("log")).HasPath());
}

// ---- rename, copy and move ------------------------------------------------------------------

TEST(NUVFileUtilFiles, RenameFile)
{
    simhost::WriteFile("dir/old", "content");
    simhost::MakeDirs("dir/sub");
    NUVFile file = F("dir/old");
    EXPECT_TRUE(NUVFileUtil::RenameFile(file, N("new")));
    // The object is not updated by the rename and now names a file that is gone. To go on working
    // with the file, a new object is needed, as made below.
    EXPECT_EQ(PathOf(file), "dir/old");
    EXPECT_FALSE(Present("dir/old"));
    EXPECT_EQ(simhost::ReadFile("dir/new"), "content");

    NUVFile renamed = F("dir/new");
    // The new name is checked for characters that are not allowed and for being empty before
    // anything is touched, so the file keeps its name after each refusal.
    EXPECT_FALSE(NUVFileUtil::RenameFile(renamed, N("a*b")));
    EXPECT_FALSE(NUVFileUtil::RenameFile(renamed, N("q?")));
    EXPECT_FALSE(NUVFileUtil::RenameFile(renamed, NUVString()));
    // A name holding a separator would leave the directory.
    EXPECT_FALSE(NUVFileUtil::RenameFile(renamed, N("sub/moved")));
    EXPECT_FALSE(NUVFileUtil::RenameFile(renamed, N("../escaped")));
    EXPECT_TRUE(Present("dir/new"));
    EXPECT_FALSE(Present("escaped"));

    NUVFile directory = F("dir/sub");
    // Only existing regular files are renamed; a directory is refused even with a valid new name.
    EXPECT_FALSE(NUVFileUtil::RenameFile(directory, N("other")));
    NUVFile missing = F("dir/missing");
    EXPECT_FALSE(NUVFileUtil::RenameFile(missing, N("other")));
    NUVFile empty;
    EXPECT_FALSE(NUVFileUtil::RenameFile(empty, N("other")));

    // A bare name is renamed in the current directory.
    simhost::WriteFile("bare", "b");
    NUVFile bare = F("bare");
    EXPECT_TRUE(NUVFileUtil::RenameFile(bare, N("renamed")));
    EXPECT_EQ(simhost::ReadFile("renamed"), "b");
}

std::string RandomBytes(size_t n)
{
    // The fixed seed yields the same bytes on every run, so a failure can be repeated. Values over
    // the whole range from 0 to 255 make it binary content, which would expose a copy that treats
    // the data as text.
    std::mt19937 random(7);
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

TEST(NUVFileUtilFiles, MakeCopyOfFile)
{
    umask(0);
    const std::string content = RandomBytes(300000);
    simhost::WriteFile("src", content, 0755);
    // The old target is longer than the new content, 500000 bytes against 300000. A copy that did
    // not shorten it would leave 200000 old bytes at the end.
    simhost::WriteFile("longer", std::string(500000, 'x'), 0600);
    simhost::WriteFile("kept", "kept", 0644);

    // The third argument set to true makes an existing target a failure and leaves it untouched;
    // with false the target is overwritten.
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("src"), F("kept"), true));
    EXPECT_EQ(simhost::ReadFile("kept"), "kept");

    EXPECT_TRUE(NUVFileUtil::MakeCopyOfFile(F("src"), F("longer"), false));
    EXPECT_TRUE(simhost::ReadFile("longer") == content);
    // An overwritten file keeps its own mode. The new one below gets 0644, so the 0755 of the
    // source is passed on in neither case.
    EXPECT_EQ(Mode("longer"), 0600u);

    EXPECT_TRUE(NUVFileUtil::MakeCopyOfFile(F("src"), F("fresh"), true));
    EXPECT_TRUE(simhost::ReadFile("fresh") == content);
    EXPECT_EQ(Mode("fresh"), 0644u);

    simhost::WriteFile("empty", "");
    // An empty source is a valid copy and has to shorten the old target to nothing.
    EXPECT_TRUE(NUVFileUtil::MakeCopyOfFile(F("empty"), F("longer"), false));
    EXPECT_EQ(simhost::ReadFile("longer"), "");
}

TEST(NUVFileUtilFiles, MakeCopyOfFileRefusals)
{
    simhost::WriteFile("src", "data");
    simhost::MakeDirs("dir");
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("dir"), F("out"), false));
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("src"), F("dir"), false));
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("missing"), F("out"), false));
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(NUVFile(), F("out"), false));
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("src"), NUVFile(), false));
    // The directory of the target has to exist; a copy does not create it.
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("src"), F("nodir/out"), false));
    // None of the refusals above may leave an empty or partial target behind.
    EXPECT_FALSE(Present("out"));
}

TEST(NUVFileUtilFiles, CopyOrMoveOntoTheSameFileChangesNothing)
{
    simhost::WriteFile("dir/f", "precious");
    ASSERT_EQ(link("dir/f", "hardlink"), 0);
    // Three spellings of the same path and a hard link, a second name for the same file. Comparing
    // path texts recognises none of them. Opening the target for writing would empty the source,
    // and a move would then delete what is left.
    const char* const sameFile[] = {"dir//f", "./dir/f", "dir/./f", "hardlink"};
    for (const char* other : sameFile) {
        EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("dir/f"), F(other), false)) << other;
        EXPECT_FALSE(NUVFileUtil::MoveFile(F("dir/f"), F(other), false)) << other;
        // The move is tried in both directions, since the source may just as well be the oddly
        // written one.
        EXPECT_FALSE(NUVFileUtil::MoveFile(F(other), F("dir/f"), false)) << other;
        EXPECT_EQ(simhost::ReadFile("dir/f"), "precious") << other;
    }
    EXPECT_FALSE(NUVFileUtil::MakeCopyOfFile(F("dir/f"), F("dir/f"), false));
    EXPECT_EQ(simhost::ReadFile("dir/f"), "precious");
}

TEST(NUVFileUtilFiles, MoveFile)
{
    simhost::WriteFile("src", "moving");
    EXPECT_TRUE(NUVFileUtil::MoveFile(F("src"), F("dst"), true));
    EXPECT_FALSE(Present("src"));
    EXPECT_EQ(simhost::ReadFile("dst"), "moving");

    // A copy that fails keeps the source.
    simhost::WriteFile("src2", "stays");
    // The source may be deleted only after the copy has succeeded; in any other order a failure
    // here would lose the data.
    EXPECT_FALSE(NUVFileUtil::MoveFile(F("src2"), F("nodir/dst"), false));
    EXPECT_EQ(simhost::ReadFile("src2"), "stays");
    // An existing target with the third argument true counts as a failed copy, so both files keep
    // their content.
    EXPECT_FALSE(NUVFileUtil::MoveFile(F("src2"), F("dst"), true));
    EXPECT_EQ(simhost::ReadFile("src2"), "stays");
    EXPECT_EQ(simhost::ReadFile("dst"), "moving");
}

// ---- listings ---------------------------------------------------------------------------------

class NUVFileUtilListing : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"App_1.log", "app2.LOG", "other.log", "app1.txt", "apple"})
            simhost::WriteFile(std::string("list/") + name, "");
        // A directory whose name fits the patterns used below. It must not turn up in any result,
        // which shows that only files are listed.
        simhost::MakeDirs("list/app_dir.log");
    }

    static std::vector<std::string> List(const char* prefix, const char* suffix,
                                         const char* extension, bool full = false)
    {
        std::vector<NUVString> names;
        // This function returns a value, and the ASSERT macros can only be used in functions
        // returning void, so the result is checked with EXPECT.
        EXPECT_EQ(NUVFileUtil::GetFileNamesInDirectory(N("list"), N(prefix), N(suffix),
                                                       N(extension), names, full),
                  0);
        std::vector<std::string> out;
        for (const NUVString& name : names) out.push_back(name.GetUTF8String());
        return Sorted(out);
    }
};

TEST_F(NUVFileUtilListing, PatternsMatchWithoutRegardToCase)
{
    using V = std::vector<std::string>;
    // A name has to begin with the prefix, and the suffix has to stand directly before the
    // extension. Parts left empty set no condition, so three empty ones list every file.
    EXPECT_EQ(List("app", "", "LOG"), (V{"App_1.log", "app2.LOG"}));
    EXPECT_EQ(List("", "", "txt"), (V{"app1.txt"}));
    EXPECT_EQ(List("app", "", ""), (V{"App_1.log", "app1.txt", "app2.LOG", "apple"}));
    // The suffix is compared with the end of the name without its extension: "_1" fits App_1.log
    // although the file name ends in "log".
    EXPECT_EQ(List("", "_1", ""), (V{"App_1.log"}));
    EXPECT_EQ(List("", "", ""), (V{"App_1.log", "app1.txt", "app2.LOG", "apple", "other.log"}));
    // Wildcards in the arguments work as such: the '?' stands for one character, so "a?p" fits
    // both "App" and "app".
    EXPECT_EQ(List("a?p", "", "log"), (V{"App_1.log", "app2.LOG"}));
    EXPECT_EQ(List("zzz", "", "log"), V{});
    // With the last argument true each name is preceded by the directory as it was passed in, so a
    // relative directory gives relative paths.
    EXPECT_EQ(List("app", "", "log", true), (V{"list/App_1.log", "list/app2.LOG"}));
}

TEST_F(NUVFileUtilListing, AppendsAndReportsUnlistableDirectories)
{
    std::vector<NUVString> names{N("kept")};
    EXPECT_EQ(NUVFileUtil::GetFileNamesInDirectory(N("list"), N("other"), NUVString(), N("log"),
                                                   names, false),
              0);
    ASSERT_EQ(names.size(), 2u);
    // Results are added behind what the vector already holds. Callers that reuse a vector have to
    // clear it themselves.
    EXPECT_EQ(names[0].GetUTF8String(), "kept");
    EXPECT_EQ(names[1].GetUTF8String(), "other.log");

    EXPECT_EQ(NUVFileUtil::GetFileNamesInDirectory(N("missing"), NUVString(), NUVString(),
                                                   NUVString(), names, false),
              1);
    EXPECT_EQ(NUVFileUtil::GetFileNamesInDirectory(NUVString(), NUVString(), NUVString(),
                                                   NUVString(), names, false),
              1);
    // The two failed calls returned 1 and left the vector alone; a directory that cannot be listed
    // is thus different from one without matches, which returns 0.
    EXPECT_EQ(names.size(), 2u);
}

TEST(NUVFileUtilListingNames, NamesThatAreNotWellFormedUtf8AreLeftOut)
{
    // "x" overlong-"/" "y.log" would read as the path x/y.log, "caf" 0xE9
    // (Latin-1) as another name; well-formed names, also beyond ASCII, stay.
    for (const char* name :
         {"x\xC0\xAFy.log", "caf\xE9.log", "a\xC0\x80.log", "caf\xC3\xA9.log", "plain.log"})
        simhost::WriteFile(std::string("odd/") + name, "");
    std::vector<NUVString> names;
    EXPECT_EQ(NUVFileUtil::GetFileNamesInDirectory(N("odd"), NUVString(), NUVString(), N("log"),
                                                   names, false),
              0);
    std::vector<std::string> got;
    for (const NUVString& name : names) got.push_back(name.GetUTF8String());
    // The byte C0 cannot occur in well-formed UTF-8, and E9 announces two more bytes but is
    // followed by a dot. The three names holding them are left out, and the listing still reports
    // success.
    EXPECT_EQ(Sorted(got), (std::vector<std::string>{"caf\xC3\xA9.log", "plain.log"}));
}

// ---- download
// ------------------------------------------------------------------------------------

using Lines = std::vector<std::string>;

TEST(NUVFileUtilDownload, IntoADirectoryUnderTheUrlsLastPart)
{
    RecordingTool("wget");
    simhost::MakeDirs("dl");
    EXPECT_EQ(NUVFileUtil::GetFile(N("http://host/path/file.bin"), F("dl")), 0);
    // With a directory as destination, the file name is what follows the last '/' of the URL. It
    // is joined to the directory for -O, the option that decides where wget writes.
    EXPECT_EQ(Args("wget"),
              (Lines{"[http://host/path/file.bin]", "[-P]", "[dl]", "[-O]", "[dl/file.bin]", ""}));
}

TEST(NUVFileUtilDownload, AUrlWithoutSeparatorIsTheFileName)
{
    RecordingTool("wget");
    simhost::MakeDirs("dl");
    // Without a separator the whole text is taken as the file name instead of being refused.
    EXPECT_EQ(NUVFileUtil::GetFile(N("file.bin"), F("dl")), 0);
    EXPECT_EQ(Args("wget"), (Lines{"[file.bin]", "[-P]", "[dl]", "[-O]", "[dl/file.bin]", ""}));
}

TEST(NUVFileUtilDownload, IntoANamedFileReplacingAnOldOne)
{
    RecordingTool("wget");
    simhost::WriteFile("dl/out.bin", "old");
    EXPECT_EQ(NUVFileUtil::GetFile(N("https://h/x?y=1"), F("dl/out.bin")), 0);
    // The destination is not a directory, so its last component is the file name and its parent
    // goes to -P. The URL's own last part, "x?y=1", plays no role in the name.
    EXPECT_EQ(Args("wget"),
              (Lines{"[https://h/x?y=1]", "[-P]", "[dl]", "[-O]", "[dl/out.bin]", ""}));
    // The recording tool downloads nothing, so the missing file shows that the old one is deleted
    // before wget starts. After a failed download the old content is gone as well.
    EXPECT_FALSE(Present("dl/out.bin"));

    EXPECT_EQ(NUVFileUtil::GetFile(N("https://h/x"), F("bare.bin")), 0);
    // Each call leaves five arguments and a blank line, so the second call starts at index 6. Its
    // -P value is at 8 and its -O value at 10; for a bare name the parent is given as ".".
    EXPECT_EQ(Args("wget").size(), 12u);
    EXPECT_EQ(Args("wget")[8], "[.]");
    EXPECT_EQ(Args("wget")[10], "[bare.bin]");
}

TEST(NUVFileUtilDownload, EveryWordReachesWgetWhole)
{
    RecordingTool("wget");
    // The directory and the URL try to create differently named files, so a failure shows which of
    // the two words the shell interpreted.
    simhost::MakeDirs("d l;$(touch pwned2)");
    const std::string url = "http://h/a b'c;$(touch pwned)\"q`id`";
    EXPECT_EQ(NUVFileUtil::GetFile(N(url), F("d l;$(touch pwned2)")), 0);
    EXPECT_EQ(Args("wget"), (Lines{"[" + url + "]", "[-P]", "[d l;$(touch pwned2)]", "[-O]",
                                   "[d l;$(touch pwned2)/a b'c;$(touch pwned)\"q`id`]", ""}));
    EXPECT_FALSE(Present("pwned"));
    EXPECT_FALSE(Present("pwned2"));
}

TEST(NUVFileUtilDownload, AFailingWgetStillAnswersZero)
{
    RecordingTool("wget", 4);
    simhost::MakeDirs("dl");
    // The exit status of wget is not passed on. A result of 0 means that the arguments were
    // accepted and the command was run, so callers have to look at the file to learn whether the
    // download worked.
    EXPECT_EQ(NUVFileUtil::GetFile(N("http://h/f"), F("dl")), 0);
    EXPECT_EQ(Args("wget").size(), 6u);
}

TEST(NUVFileUtilDownload, RefusalsRunNothingAndDeleteNothing)
{
    RecordingTool("wget");
    simhost::WriteFile("dl/keep", "k");
    simhost::WriteFile("sibling", "s");
    // The parent of the target has to exist, since the path is neither a directory nor a file that
    // could be placed in one.
    EXPECT_EQ(NUVFileUtil::GetFile(N("http://h/f"), F("nodir/out")), 1);
    // No file name in the URL, or one that names a directory.
    EXPECT_EQ(NUVFileUtil::GetFile(N("http://h/dir/"), F("dl")), 1);
    // ".." and "." would turn the target into dl/.. and dl/., which are directories and not files
    // to be replaced or written.
    EXPECT_EQ(NUVFileUtil::GetFile(N("http://h/.."), F("dl")), 1);
    EXPECT_EQ(NUVFileUtil::GetFile(N("http://h/."), F("dl")), 1);
    // A URL wget would take for an option.
    EXPECT_EQ(NUVFileUtil::GetFile(N("-e robots=off"), F("dl/x")), 1);
    EXPECT_TRUE(Args("wget").empty());
    // An old target is deleted before a download, so the refusals have to come before that step.
    // These files show that none of the calls removed anything.
    EXPECT_EQ(simhost::ReadFile("dl/keep"), "k");
    EXPECT_EQ(simhost::ReadFile("sibling"), "s");
}

// ---- directory copies ---------------------------------------------------------------------------

void MakeSource(const std::string& root)
{
    // Three entries at the top level, one of them a directory with content. This lets the tests
    // tell a copy of the whole tree from one that handles the top level only.
    simhost::WriteFile(root + "/a", "A");
    simhost::WriteFile(root + "/b", RandomBytes(10000));
    simhost::WriteFile(root + "/sub/inner", "I");
}

TEST(NUVFileUtilCopyDirectory, Refusals)
{
    MakeSource("src");
    simhost::MakeDirs("dst");
    simhost::WriteFile("file", "");
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("src"), F("src"), true, false));
    // A trailing separator must not hide that source and destination are the same directory.
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("src"), F("src/"), false, false));
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("src"), F("missing"), true, false));
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("src"), F("file"), false, false));
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("missing"), F("dst"), true, false));
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(NUVFile(), F("dst"), true, false));
    // The fourth argument set to true is refused in both copying modes, although source and
    // destination are valid here.
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("src"), F("dst"), true, true));
    EXPECT_FALSE(NUVFileUtil::CopyDirectory(F("src"), F("dst"), false, true));
    EXPECT_FALSE(Present("missing"));
    // For a directory GetSize counts entries, so 0 shows that no refused call had begun to copy.
    EXPECT_EQ(F("dst").GetSize(), 0u);
    EXPECT_EQ(simhost::ReadFile("src/a"), "A");
}

TEST(NUVFileUtilCopyDirectory, WholeTreeWithTheRealCp)
{
    // The names contain blanks, both kinds of quote, a semicolon and both forms of command
    // substitution. With the real cp, the copy succeeds only if both names get through the shell
    // unchanged.
    const std::string source = "s r'c;$(touch pwned)";
    const std::string destination = "d\"st `touch pwned2`";
    MakeSource(source);
    simhost::MakeDirs(destination);
    EXPECT_TRUE(NUVFileUtil::CopyDirectory(F(source), F(destination), true, false));
    EXPECT_EQ(simhost::ReadFile(destination + "/a"), "A");
    EXPECT_TRUE(simhost::ReadFile(destination + "/b") == simhost::ReadFile(source + "/b"));
    EXPECT_EQ(simhost::ReadFile(destination + "/sub/inner"), "I");
    EXPECT_FALSE(Present("pwned"));
    EXPECT_FALSE(Present("pwned2"));
}

TEST(NUVFileUtilCopyDirectory, WholeTreeCommandWords)
{
    RecordingTool("cp");
    MakeSource("src");
    simhost::MakeDirs("-dst");
    EXPECT_TRUE(NUVFileUtil::CopyDirectory(F("src"), F("-dst"), true, false));
    // The entries of the source are passed one by one, not the source itself, so they land
    // directly in the destination and not in a subdirectory src. The "--" is what lets a
    // destination beginning with '-' through as a path.
    EXPECT_EQ(Args("cp"), (Lines{"[-R]", "[--]", "[src/a]", "[src/b]", "[src/sub]", "[-dst]", ""}));
}

TEST(NUVFileUtilCopyDirectory, WholeTreeAnswersTrueWhateverCpDoes)
{
    RecordingTool("cp", 1);
    MakeSource("src");
    simhost::MakeDirs("dst");
    // Even exit status 1 gives true: in this mode the answer says that the command was run, not
    // that it succeeded. Callers that need certainty have to check the destination.
    EXPECT_TRUE(NUVFileUtil::CopyDirectory(F("src"), F("dst"), true, false));
}

TEST(NUVFileUtilCopyDirectory, EntryByEntryCopiesFilesAndMakesSubDirectoriesEmpty)
{
    MakeSource("src");
    const std::string oddDirectory = "src/o d'd;$(touch pwned)";
    simhost::WriteFile(oddDirectory + "/deep", "D");
    simhost::MakeDirs("dst");
    // With the third argument false each entry is handled on its own: files are copied, and
    // subdirectories are created but not entered. The odd directory name tests that the creation
    // passes it through the shell unchanged.
    EXPECT_TRUE(NUVFileUtil::CopyDirectory(F("src"), F("dst"), false, false));
    EXPECT_EQ(simhost::ReadFile("dst/a"), "A");
    EXPECT_TRUE(simhost::ReadFile("dst/b") == simhost::ReadFile("src/b"));
    EXPECT_TRUE(NUVFileUtil::IsDirectory(N("dst/sub")));
    EXPECT_EQ(F("dst/sub").GetSize(), 0u);
    EXPECT_TRUE(NUVFileUtil::IsDirectory(N("dst/o d'd;$(touch pwned)")));
    // The file below the subdirectory is not copied, so this mode is no replacement for a copy of
    // the whole tree.
    EXPECT_FALSE(Present("dst/o d'd;$(touch pwned)/deep"));
    EXPECT_FALSE(Present("pwned"));
}

TEST(NUVFileUtilCopyDirectory, EntryByEntryNeverTurnsANameIntoAnotherPath)
{
    // An entry whose bytes are an overlong "../victim": decoded, it would
    // copy ./victim over deep/victim, outside the destination.
    simhost::WriteFile("src/\xC0\xAE\xC0\xAE\xC0\xAFvictim", "crafted");
    simhost::WriteFile("src/caf\xC3\xA9", "E");
    simhost::WriteFile("victim", "secret");
    simhost::WriteFile("deep/victim", "keep");
    simhost::MakeDirs("deep/dst");
    // The answer is true although one entry was left out, so true does not mean that every entry
    // of the source has arrived.
    EXPECT_TRUE(NUVFileUtil::CopyDirectory(F("src"), F("deep/dst"), false, false));
    EXPECT_EQ(simhost::ReadFile("deep/victim"), "keep");
    EXPECT_EQ(simhost::ReadFile("victim"), "secret");
    EXPECT_EQ(simhost::ReadFile("deep/dst/caf\xC3\xA9"), "E");
    // The single entry is the well-formed name. The crafted one was left out entirely and not
    // copied under some altered name.
    EXPECT_EQ(F("deep/dst").GetSize(), 1u);
}

TEST(NUVFileUtilCopyDirectory, EntryByEntryMkdirWords)
{
    RecordingTool("mkdir");
    simhost::MakeDirs("src/-p x");
    simhost::MakeDirs("dst");
    EXPECT_TRUE(NUVFileUtil::CopyDirectory(F("src"), F("dst"), false, false));
    // The entry name is joined to the destination before it is passed on, so its '-' is no longer
    // at the start, and the blank inside it does not split the word.
    EXPECT_EQ(Args("mkdir"), (Lines{"[-p]", "[--]", "[dst/-p x]", ""}));
}

}  // namespace
