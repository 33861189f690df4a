// NUVFile: path arithmetic, questions about the file system and actions, in
// the test's sandbox directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "base_test_support.h"
#include "nuv_base.h"
#include "simhost.h"

namespace {

// Asks the system through stat instead of NUVFile, so a check on what NUVFile did doesn't rest on
// the class under test. stat follows links, so a link to a directory counts as one; a path that
// can't be looked up gives false.
bool IsDir(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// False covers both a missing path and one that is not a regular file, so EXPECT_FALSE(IsFile(p))
// alone doesn't prove that nothing is left at p.
bool IsFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- path arithmetic ---------------------------------------------------------------

struct TextCase {
    const char* path;
    const char* expected;
};

TEST(NUVFilePath, GetName)
{
    // One trailing separator is dropped before the name is taken, and no more than one: "a/b/"
    // becomes "a/b" and gives "b", while "a/b//" becomes "a/b/" and gives the empty piece after
    // its last separator.
    const TextCase cases[] = {{"a/b", "b"}, {"a/b/", "b"},    {"a/b//", ""},
                              {"/", ""},    {"file", "file"}, {"", ""},
                              {"/a", "a"},  {"b/", "b"},      {"/x/y.tar.gz", "y.tar.gz"}};
    for (const TextCase& c : cases)
        EXPECT_EQ(F(c.path).GetName().GetUTF8String(), c.expected) << c.path;
}

TEST(NUVFilePath, GetParentPath)
{
    // The cut is at the last separator as the path stands, with no trailing one dropped first:
    // "a/b/" gives "a/b", not "a". A path without a separator comes back whole.
    const TextCase without[] = {{"a/b", "a"},     {"a/b/", "a/b"}, {"/a", ""},
                                {"file", "file"}, {"", ""},        {"a/b/c", "a/b"}};
    for (const TextCase& c : without)
        EXPECT_EQ(F(c.path).GetParentPath(false).GetUTF8String(), c.expected) << c.path;
    // With true the separator stays on the result, and a path without one gives an empty string
    // where false gave the path itself: "file" answers "" here and "file" above.
    const TextCase with[] = {{"a/b", "a/"}, {"file", ""}, {"a/b/", "a/b/"}, {"/a", "/"}, {"", ""}};
    for (const TextCase& c : with)
        EXPECT_EQ(F(c.path).GetParentPath(true).GetUTF8String(), c.expected) << c.path;
}

TEST(NUVFilePath, GetBaseName)
{
    // The piece after the last separator, cut at its last dot. Unlike GetName, no trailing
    // separator is dropped, so "dir/" gives "". A dot in a directory name doesn't count ("a.b/c"
    // gives "c"), and a leading dot leaves nothing before it.
    const TextCase cases[] = {{"dir/file.tar.gz", "file.tar"},
                              {"a.b/c", "c"},
                              {"dir/.profile", ""},
                              {"file", "file"},
                              {"dir/", ""},
                              {"file.txt", "file"},
                              {"", ""},
                              {"/x/y", "y"}};
    for (const TextCase& c : cases)
        EXPECT_EQ(F(c.path).GetBaseName().GetUTF8String(), c.expected) << c.path;
}

TEST(NUVFilePath, GetExtension)
{
    // Here one trailing separator is dropped, as in GetName and unlike GetBaseName: "dir/x.y/"
    // gives "y". A final dot gives the same empty answer as no dot at all.
    const TextCase cases[] = {
        {"dir/file.tar.gz", "gz"}, {"dir/file", ""}, {"file.", ""}, {"a.b/c", ""},
        {"dir/x.y/", "y"},         {"", ""},         {"a/b//", ""}, {".profile", "profile"}};
    for (const TextCase& c : cases)
        EXPECT_EQ(F(c.path).GetExtension().GetUTF8String(), c.expected) << c.path;
}

// One row for the calls that edit a path in place: SetExtension, SetName and AppendName.
struct EditCase {
    const char* path;
    const char* argument;
    bool answer;
    // Checked for refused edits as well: when the answer is false, the path must read as it did
    // before the call.
    const char* after;
};

TEST(NUVFilePath, SetExtension)
{
    // Only the last extension is replaced. "file." counts as having none, so ".log" is added after
    // the dot already there, giving "file..log". An empty extension is refused; it doesn't strip
    // the old one.
    const EditCase cases[] = {
        {"file.txt", "log", true, "file.log"},
        {"file", "log", true, "file.log"},
        {"file.", "log", true, "file..log"},
        {"a.b/c", "log", true, "a.b/c.log"},
        {"dir/x.tar.gz", "zip", true, "dir/x.tar.zip"},
        // A trailing separator stays where it was.
        {"dir/x.txt/", "log", true, "dir/x.log/"},
        {"dir/x/", "log", true, "dir/x.log/"},
        {"file.txt", "", false, "file.txt"},
    };
    for (const EditCase& c : cases) {
        // Each row needs its own object, because the call changes the path it holds.
        NUVFile file = F(c.path);
        EXPECT_EQ(file.SetExtension(N(c.argument)), c.answer) << c.path;
        EXPECT_EQ(PathOf(file), c.after) << c.path;
    }
}

TEST(NUVFilePath, SetName)
{
    // The name is replaced together with its extension, and one trailing separator is kept. Paths
    // for which GetName gives an empty name ("a/b//", "/", "") have nothing to replace and are
    // refused, as is an empty new name.
    const EditCase cases[] = {
        {"a/b", "c", true, "a/c"},
        {"b", "c", true, "c"},
        {"a/b.txt", "c.log", true, "a/c.log"},
        {"a/b/", "c", true, "a/c/"},
        {"a/b//", "c", false, "a/b//"},
        {"/", "c", false, "/"},
        {"a/b", "", false, "a/b"},
        {"", "c", false, ""},
    };
    for (const EditCase& c : cases) {
        NUVFile file = F(c.path);
        EXPECT_EQ(file.SetName(N(c.argument)), c.answer) << c.path;
        EXPECT_EQ(PathOf(file), c.after) << c.path;
    }
}

TEST(NUVFilePath, AppendName)
{
    // A separator is put in only where the path doesn't end in one. An empty path is refused too:
    // "" with "x" stays "" and doesn't become the relative path "x".
    const EditCase cases[] = {
        {"dir", "x", true, "dir/x"},
        {"dir/", "x", true, "dir/x"},
        {"/", "x", true, "/x"},
        {"dir", "a:b", false, "dir"},
        {"dir", "a%b", false, "dir"},
        {"dir", "a/b", false, "dir"},
        {"dir", "", false, "dir"},
        {"", "x", false, ""},
        {"dir", "x.log", true, "dir/x.log"},
    };
    for (const EditCase& c : cases) {
        NUVFile file = F(c.path);
        EXPECT_EQ(file.AppendName(N(c.argument)), c.answer) << c.path << " + " << c.argument;
        EXPECT_EQ(PathOf(file), c.after) << c.path << " + " << c.argument;
    }
}

TEST(NUVFilePath, RemoveName)
{
    // One trailing separator is dropped, then the path is cut at the last one left: "a//" becomes
    // "a/" and then "a"; "b/" becomes "b", which has none, so nothing remains.
    const TextCase cases[] = {{"a/b", "a"},
                              {"a/b/", "a"},
                              {"/a", ""},
                              {"a/b/c", "a/b"},
                              {"a//", "a"},
                              // No separator before the name: nothing is left.
                              {"file", ""},
                              {"/", ""},
                              {"b/", ""}};
    for (const TextCase& c : cases) {
        NUVFile file = F(c.path);
        // True even when the path ends up empty; only a path that was empty at the start answers
        // false, as the check after the loop shows.
        EXPECT_TRUE(file.RemoveName()) << c.path;
        EXPECT_EQ(PathOf(file), c.expected) << c.path;
    }
    NUVFile empty;
    EXPECT_FALSE(empty.RemoveName());
}

TEST(NUVFilePath, HasValidPath)
{
    struct Case {
        const char* path;
        bool valid;
    };
    // ':' and '%' pass here although AppendName refuses them in a name, so a path can be valid and
    // still hold a name that AppendName would not add.
    const Case cases[] = {
        {"dir1/sub-2/file.txt", true},
        {"a//b", true},
        {"/abs/x/", true},
        {"C:/x", true},
        {"a:b%c", true},
        {"a/b?c", false},
        {"a/*", false},
        {"a/\"q\"", false},
        {"", false},
        {"a/b\\c", false},
        {"a/<b", false},
        {"x>", false},
        {"a|b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.path).HasValidPath(), c.valid) << c.path;
}

TEST(NUVFilePath, IsValidName)
{
    struct Case {
        const char* path;
        bool valid;
    };
    // Only the name that GetName would give is judged: "x?/name" passes despite its directory, and
    // "dir/a|b/" fails because the trailing separator is dropped first. An empty name is not
    // valid.
    const Case cases[] = {{"dir/a*b", false}, {"dir/", true},      {"/", false},
                          {"", false},        {"a?b", false},      {"x?/name", true},
                          {"a:b", true},      {"dir/a|b/", false}, {"plain.txt", true}};
    for (const Case& c : cases) EXPECT_EQ(F(c.path).IsValidName(), c.valid) << c.path;
}

TEST(NUVFilePath, ComparisonAndCopies)
{
    // Equality is that of the text, case included: "a/b" and "a//b" lead to the same place on disk
    // but compare unequal.
    EXPECT_TRUE(F("a/b") == F("a/b"));
    EXPECT_FALSE(F("a/b") != F("a/b"));
    EXPECT_FALSE(F("a/b") == F("a//b"));
    EXPECT_TRUE(F("a/b") != F("a//b"));
    EXPECT_FALSE(F("a/b") == F("A/b"));

    EXPECT_FALSE(NUVFile().HasPath());
    EXPECT_TRUE(F("x").HasPath());

    // The constructor and GetPath keep the units before the first NUL;
    // SetPath and assignment keep them all.
    std::basic_string<unsigned short> units{'a', 0, 'b'};
    const NUVString withNul(units);
    EXPECT_EQ(NUVFile(withNul).GetPath().length(), 1u);
    NUVFile file;
    // False is no sign of failure here: the path is set all the same, as the call with "r" at the
    // end of this test shows.
    EXPECT_FALSE(file.SetPath(withNul));
    EXPECT_FALSE(file == NUVFile(withNul));
    NUVFile assigned;
    EXPECT_EQ(&(assigned = file), &assigned);
    EXPECT_TRUE(assigned == file);
    // The assigned object still holds all three units, so it differs from one constructed with "a"
    // alone, though GetPath shows just one unit for both.
    EXPECT_FALSE(assigned == NUVFile(withNul));
    EXPECT_EQ(assigned.GetPath().length(), 1u);

    NUVFile copy(F("p/q"));
    EXPECT_EQ(PathOf(copy), "p/q");
    EXPECT_FALSE(copy.SetPath(N("r")));
    EXPECT_EQ(PathOf(copy), "r");
}

// ---- questions --------------------------------------------------------------------------

TEST(NUVFileQuestions, ExistsAndParentExists)
{
    // Relative names given to simhost and to NUVFile must meet in the same directory, so these
    // tests need the sandbox as the current directory.
    simhost::WriteFile("sub/file", "x");
    ASSERT_EQ(symlink("missing-target", "dangling"), 0);

    EXPECT_FALSE(NUVFile().Exists());
    EXPECT_TRUE(F("sub/file").Exists());
    EXPECT_TRUE(F("sub").Exists());
    EXPECT_TRUE(F(simhost::Path("sub/file")).Exists());
    EXPECT_FALSE(F("sub/none").Exists());
    // The link itself is there, but Exists follows it and answers for the target.
    EXPECT_FALSE(F("dangling").Exists());

    // The parent is that of the last name, after one trailing separator is dropped, so "sub/none/"
    // asks about "sub" and the name itself need not exist. "/a", whose parent path is empty,
    // answers false.
    EXPECT_TRUE(F("sub/none").ParentExists());
    EXPECT_TRUE(F("sub/none/").ParentExists());
    EXPECT_FALSE(F("nosub/none").ParentExists());
    EXPECT_FALSE(F("/a").ParentExists());
    EXPECT_FALSE(F("sub//").ParentExists());
    EXPECT_FALSE(NUVFile().ParentExists());
    EXPECT_TRUE(F(simhost::Path("sub/none")).ParentExists());
    // A bare name lies in the current directory.
    EXPECT_TRUE(F("anything").ParentExists());
}

TEST(NUVFileQuestions, SizeAndEmptiness)
{
    simhost::WriteFile("three/a", "1");
    simhost::WriteFile("three/b", "");
    simhost::MakeDirs("three/c");
    simhost::MakeDirs("empty");
    simhost::WriteFile("five", "12345");
    simhost::WriteFile("zero", "");

    // For a directory the size is the number of its direct entries, files and directories alike,
    // not bytes: a, b and c make 3. For a file it is the length in bytes. A missing path gives 0,
    // so 0 doesn't tell missing from empty.
    EXPECT_EQ(F("three").GetSize(), 3u);
    EXPECT_EQ(F("three/").GetSize(), 3u);
    EXPECT_EQ(F("empty").GetSize(), 0u);
    EXPECT_EQ(F("five").GetSize(), 5u);
    EXPECT_EQ(F("missing").GetSize(), 0u);
    EXPECT_EQ(NUVFile().GetSize(), 0u);

    EXPECT_TRUE(F("missing").IsEmpty());
    EXPECT_TRUE(F("empty").IsEmpty());
    EXPECT_TRUE(F("zero").IsEmpty());
    EXPECT_FALSE(F("five").IsEmpty());
    EXPECT_FALSE(F("three").IsEmpty());
    // An object without a path is not empty although its size is 0, so IsEmpty can't be replaced
    // by a test for GetSize() == 0.
    EXPECT_FALSE(NUVFile().IsEmpty());
}

// ---- actions ------------------------------------------------------------------------------

TEST(NUVFileActions, MakeDirectory)
{
    // Without this the process's mask would take bits from the mode checked below: with 022, 0775
    // would come out as 0755.
    umask(0);
    EXPECT_FALSE(NUVFile().MakeDirectory(false, nullptr));
    simhost::MakeDirs("exists");
    // True means that this call made the directory; one that was already there gives false, with
    // or without the recursive flag.
    EXPECT_FALSE(F("exists").MakeDirectory(false, nullptr));
    EXPECT_FALSE(F("exists").MakeDirectory(true, nullptr));

    EXPECT_FALSE(F("x/y/z").MakeDirectory(false, nullptr));
    EXPECT_FALSE(IsDir("x"));

    // Preset to a value that success would not store, so the check after the call shows that the
    // error is left untouched.
    NUVErrorCodeEnum error = NUV_ERROR_ACCESS_DENIED;
    EXPECT_TRUE(F("x/y/z").MakeDirectory(true, &error));
    EXPECT_TRUE(IsDir("x/y/z"));
    EXPECT_EQ(error, NUV_ERROR_ACCESS_DENIED);
    struct stat info;
    ASSERT_EQ(stat("x/y/z", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0775u);

    // With the outer level present only the missing ones are made.
    simhost::WriteFile("p/marker", "m");
    EXPECT_TRUE(F("p/q/r/").MakeDirectory(true, nullptr));
    EXPECT_TRUE(IsDir("p/q/r"));
    EXPECT_TRUE(IsFile("p/marker"));

    EXPECT_TRUE(F(simhost::Path("abs/one")).MakeDirectory(true, nullptr));
    EXPECT_TRUE(IsDir("abs/one"));

    EXPECT_TRUE(F("exists/single").MakeDirectory(false, nullptr));
    EXPECT_TRUE(IsDir("exists/single"));

    // A level that is a file stops the walk.
    simhost::WriteFile("plain", "");
    EXPECT_FALSE(F("plain/below").MakeDirectory(true, nullptr));
    EXPECT_FALSE(F("plain/below").MakeDirectory(false, nullptr));
}

TEST(NUVFileActions, MakeDirectoryPassesOverOnlyDriveDesignations)
{
    // A level ending in colon and separator is passed over as a drive
    // would be; the walk goes on below it.
    simhost::MakeDirs("c:");
    // "c:" exists, so passing over it leaves a place for "made". "d:" doesn't, and since the walk
    // doesn't make it either, the call for "d:/made" fails.
    EXPECT_TRUE(F("c:/made").MakeDirectory(true, nullptr));
    EXPECT_TRUE(IsDir("c:/made"));
    EXPECT_FALSE(F("d:/made").MakeDirectory(true, nullptr));
    EXPECT_FALSE(IsDir("d:"));

    // A last level whose next-to-last unit is a colon is a name like any
    // other: it is made, and true means it exists.
    for (const char* path : {"x:y", "outer/a:b", "outer/deeper/:z"}) {
        EXPECT_TRUE(F(path).MakeDirectory(true, nullptr)) << path;
        EXPECT_TRUE(IsDir(path)) << path;
    }
}

TEST(NUVFileActions, Create)
{
    simhost::WriteFile("dir/old", "content");
    // Shared by the first two calls below, one refused and one successful; the last line of the
    // test checks that neither wrote to it.
    NUVErrorCodeEnum error = NUV_ERROR_NOT_FOUND;

    EXPECT_FALSE(F("dir/old").Create(false, &error));
    EXPECT_EQ(simhost::ReadFile("dir/old"), "content");

    // The flag does two jobs: it empties a file that is already there, and it makes missing
    // directories on the way, as "n1/n2/leaf" shows further down. Without it both cases are
    // refused and nothing changes.
    EXPECT_TRUE(F("dir/old").Create(true, &error));
    EXPECT_TRUE(IsFile("dir/old"));
    EXPECT_EQ(simhost::ReadFile("dir/old"), "");

    EXPECT_TRUE(F("dir/new").Create(false, nullptr));
    EXPECT_TRUE(IsFile("dir/new"));

    EXPECT_FALSE(F("nodir/new").Create(false, nullptr));
    EXPECT_FALSE(IsDir("nodir"));

    EXPECT_TRUE(F("n1/n2/leaf").Create(true, nullptr));
    EXPECT_TRUE(IsFile("n1/n2/leaf"));

    EXPECT_TRUE(F("bare").Create(false, nullptr));
    EXPECT_TRUE(IsFile("bare"));

    EXPECT_FALSE(NUVFile().Create(true, nullptr));
    EXPECT_EQ(error, NUV_ERROR_NOT_FOUND);
}

TEST(NUVFileActions, DeleteRemovesFilesAndOnlyEmptiesDirectories)
{
    simhost::WriteFile("file", "x");
    EXPECT_TRUE(F("file").Delete());
    EXPECT_FALSE(IsFile("file"));
    EXPECT_FALSE(F("file").Delete());
    EXPECT_FALSE(NUVFile().Delete());

    // One entry of each kind: files, an empty directory, a directory with content and a link.
    // Delete clears one level: "fullsub" is not empty and stays, so "tree" can't be removed
    // either.
    simhost::WriteFile("tree/a", "1");
    simhost::WriteFile("tree/b", "2");
    simhost::MakeDirs("tree/emptysub");
    simhost::WriteFile("tree/fullsub/inner", "3");
    ASSERT_EQ(symlink("a", "tree/link"), 0);
    // False doesn't mean that nothing happened: the files, the empty directory and the link are
    // gone by then.
    EXPECT_FALSE(F("tree").Delete());
    EXPECT_TRUE(IsDir("tree"));
    EXPECT_FALSE(IsFile("tree/a"));
    EXPECT_FALSE(IsFile("tree/b"));
    EXPECT_FALSE(IsDir("tree/emptysub"));
    struct stat info;
    // lstat looks at the link itself. stat would fail here even if the link were still there,
    // because its target "tree/a" has been deleted.
    EXPECT_NE(lstat("tree/link", &info), 0);
    EXPECT_TRUE(IsFile("tree/fullsub/inner"));
}

// A link is removed as a link: whatever it points at, and whatever that
// holds, stays. Also when the path is written with trailing separators.
TEST(NUVFileActions, DeleteOfALinkToADirectoryRemovesOnlyTheLink)
{
    simhost::WriteFile("target/a", "1");
    simhost::WriteFile("target/sub/b", "2");
    simhost::MakeDirs("target/emptysub");
    // With a trailing separator the system resolves the link to its target, so these spellings
    // could reach the directory behind it. Each pass makes the link anew, which also fails if the
    // pass before left it in place.
    for (const char* path : {"link", "link/", "link//", "link///"}) {
        ASSERT_EQ(symlink("target", "link"), 0);
        EXPECT_TRUE(F(path).Delete()) << path;
        struct stat info;
        EXPECT_NE(lstat("link", &info), 0) << path;
        EXPECT_TRUE(IsFile("target/a")) << path;
        EXPECT_TRUE(IsFile("target/sub/b")) << path;
        EXPECT_TRUE(IsDir("target/emptysub")) << path;
    }

    // A dangling link goes too.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    // Delete can't depend on Exists, which answers false for a dangling link.
    EXPECT_TRUE(F("dangling").Delete());
    struct stat info;
    EXPECT_NE(lstat("dangling", &info), 0);
}

// A stand-in touch that records each argument on a line of its own.
void RecordingTouch()
{
    // The brackets make blanks at the ends of an argument visible, and "$@" keeps each argument
    // whole. The log is appended to, so it gathers the calls of one test in order.
    simhost::WriteScript(
        simhost::Path("bin/touch"),
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"$SIMHOST_ROOT/touch.log\"\n");
}

TEST(NUVFileActions, TouchPassesThePathAsOneWord)
{
    RecordingTouch();
    // Blanks, both kinds of quote, a separator, two command substitutions and a wildcard: if the
    // shell acted on any of them, the word would be split or altered and the log would differ.
    const std::string evil = "a b'c\";$(touch pwned) `id` *";
    simhost::WriteFile(evil, "");
    EXPECT_TRUE(F(evil).Touch());
    // "-c" keeps touch from creating a file, and "--" ends its options, which is what lets the
    // path "-r" below be taken as a name.
    EXPECT_EQ(simhost::ReadLines("touch.log"),
              (std::vector<std::string>{"[-c]", "[--]", "[" + evil + "]"}));

    // A leading '-' stays a path.
    simhost::WriteFile("-r", "");
    EXPECT_TRUE(F("-r").Touch());
    // The log still holds the three lines of the first call, so only the last line is compared.
    EXPECT_EQ(simhost::ReadLines("touch.log").back(), "[-r]");
}

TEST(NUVFileActions, TouchRunsNothingForMissingPathsAndDirectories)
{
    RecordingTouch();
    simhost::MakeDirs("adir");
    EXPECT_FALSE(NUVFile().Touch());
    EXPECT_FALSE(F("missing").Touch());
    EXPECT_FALSE(F("adir").Touch());
    // The recorder would have left lines for any call, so an empty log shows that touch was not
    // started, rather than started and failed.
    EXPECT_TRUE(simhost::ReadLines("touch.log").empty());
    EXPECT_FALSE(IsFile("missing"));
}

TEST(NUVFileActions, TouchUpdatesTheTimeStampsWithTheRealTool)
{
    const std::string name = "it's a \"file\" $(touch pwned);";
    simhost::WriteFile(name, "data");
    // Sets both times far back, so that any update moves the modification time past this value; a
    // file just written could otherwise show the same second before and after.
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime(name.c_str(), &old), 0);
    EXPECT_TRUE(F(name).Touch());
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_GT(info.st_mtime, 1000000000);
    EXPECT_EQ(simhost::ReadFile(name), "data");
    // The name holds a command that would have created this file in the current directory if the
    // shell had run it.
    EXPECT_FALSE(IsFile("pwned"));
}

TEST(NUVFileActions, PlaceholdersAnswerFixedResults)
{
    simhost::WriteFile("file", "x");
    // A known mode, so that the later check shows that none of the SetBool calls, the refused
    // read-only one included, changed the permission bits.
    chmod("file", 0640);
    NUVFile file = F("file");
    // The answer depends on the path: the same call on a missing file or an empty path gives
    // false.
    EXPECT_TRUE(file.SetBool(NUVFile::NUV_FILE_BOOL_NOT_CONTENT_INDEXED, true));
    EXPECT_TRUE(file.SetBool(static_cast<NUVFile::NUVFileBoolEnum>(8), false));
    EXPECT_FALSE(file.SetBool(NUVFile::NUV_FILE_BOOL_READ_ONLY, true));
    EXPECT_FALSE(F("missing").SetBool(NUVFile::NUV_FILE_BOOL_NOT_CONTENT_INDEXED, true));
    EXPECT_FALSE(NUVFile().SetBool(NUVFile::NUV_FILE_BOOL_NOT_CONTENT_INDEXED, true));
    struct stat info;
    ASSERT_EQ(stat("file", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Still false after the successful SetBool with true above: the setting is not kept, so the
    // two calls don't form a pair.
    EXPECT_FALSE(file.GetBool(NUVFile::NUV_FILE_BOOL_NOT_CONTENT_INDEXED));
    EXPECT_FALSE(file.GetTime(NUVFile::NUV_FILE_TIME_LAST_WRITE).IsValid());
    EXPECT_FALSE(file.SetTime(NUVFile::NUV_FILE_TIME_LAST_WRITE, NUVTime(5)));
    EXPECT_FALSE(file.ResolveAlias());
    file.ResolvePathAliases();
    EXPECT_EQ(PathOf(file), "file");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.CanOpen(NUVFile::NUV_FILE_ACCESS_READ, NUVFile::NUV_FILE_SHARE_READ));
}

}  // namespace
