// NUVFileUtil: path conventions, directory tests and removal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nuv_base.h"
#include "simhost.h"

namespace {

NUVString N(const std::string& text)
{
    return NUVString(text.c_str(), NUVString::NUV_ENCODING_UTF8);
}

NUVFile F(const std::string& path)
{
    return NUVFile(N(path));
}

std::string PathOf(const NUVFile& file)
{
    return file.GetPath().GetUTF8String();
}

bool Present(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(NUVFileUtilConventions, FixedValues)
{
    std::vector<std::string> illegal;
    for (const NUVString& c : NUVFileUtil::GetIllegalCharacters())
        illegal.push_back(c.GetUTF8String());
    EXPECT_EQ(illegal, (std::vector<std::string>{"\\", "/", "?", "*", "<", "\"", ">", "|"}));
    EXPECT_TRUE(NUVFileUtil::GetReservedNames().empty());
    EXPECT_EQ(NUVFileUtil::GetSeparator().GetUTF8String(), "/");
}

TEST(NUVFileUtilDirectories, IsDirectory)
{
    simhost::MakeDirs("dir");
    simhost::WriteFile("file", "");
    ASSERT_EQ(symlink("dir", "dirlink"), 0);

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
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(full, true), 1);
    EXPECT_TRUE(Present("full/entry"));
    NUVFile empty = F("empty");
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(empty, true), 0);
    EXPECT_FALSE(Present("empty"));
    EXPECT_EQ(PathOf(empty), "empty");
}

TEST(NUVFileUtilDirectories, DeleteDirectoryEntries)
{
    simhost::WriteFile("tree/a", "1");
    simhost::WriteFile("tree/.hidden", "2");
    simhost::MakeDirs("tree/emptysub");
    simhost::WriteFile("tree/fullsub/inner", "3");
    simhost::WriteFile("outside", "keep");
    ASSERT_EQ(symlink("../outside", "tree/link"), 0);
    NUVFile tree = F("tree");
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(tree, false), 0);
    EXPECT_TRUE(Present("tree"));
    EXPECT_FALSE(Present("tree/a"));
    EXPECT_FALSE(Present("tree/.hidden"));
    EXPECT_FALSE(Present("tree/emptysub"));
    EXPECT_FALSE(Present("tree/link"));
    EXPECT_TRUE(Present("tree/fullsub/inner"));
    EXPECT_EQ(simhost::ReadFile("outside"), "keep");

    simhost::WriteFile("regular", "");
    NUVFile regular = F("regular");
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
    ASSERT_EQ((directory + "/f").substr(0, 255), victim);
    simhost::WriteFile(directory + "/f", "entry");
    simhost::WriteFile(directory + "/" + std::string(250, 'n'), "long name");
    simhost::WriteFile(victim, "keep");

    NUVFile dir = F(directory);
    EXPECT_EQ(NUVFileUtil::DeleteDirectory(dir, false), 0);
    EXPECT_FALSE(Present(directory + "/f"));
    EXPECT_FALSE(Present(directory + "/" + std::string(250, 'n')));
    EXPECT_EQ(simhost::ReadFile(victim), "keep");
}

}  // namespace
