// NUVFile: a path with its file-system questions, path arithmetic and
// actions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NUVHandles.h"
#include "ShellQuote.h"
#include "nuv_base.h"

namespace {

using Units = std::basic_string<unsigned short>;

const unsigned short kSeparator = '/';
const unsigned short kFullStop = '.';

// A NUVString of units [first, first + count) of |text|, NUL units kept.
NUVString piece(const NUVString& text, size_t first, size_t count = Units::npos)
{
    // substr throws when first is past the end, while first equal to the length gives an empty
    // string. HasValidPath relies on the latter for "a/", whose second component starts at 2, the
    // length. A count running past the end is cut to what is there.
    return NUVString(text.substr(first, count));
}

bool endsWithSeparator(const NUVString& path)
{
    return !path.empty() && path.back() == kSeparator;
}

bool statPath(const NUVString& path, struct stat& info)
{
    // stat follows symbolic links, so a link whose target is gone fails here, and Exists then
    // reports it as missing.
    return ::stat(path.GetUTF8String().c_str(), &info) == 0;
}

}  // namespace

// ---- construction and the path itself -------------------------------------------

NUVFile::NUVFile() {}

NUVFile::NUVFile(const NUVString& path) : mPath(path) {}

NUVFile::NUVFile(const NUVFile& other) : mPath(other.mPath) {}

NUVFile& NUVFile::operator=(const NUVFile& other)
{
    mPath = other.mPath;
    return *this;
}

NUVFile::~NUVFile() {}

bool NUVFile::operator==(const NUVFile& other)
{
    // Compares unit by unit without normalising: "a/b" and "a/b/" differ although they can name
    // the same directory.
    return static_cast<const Units&>(mPath) == static_cast<const Units&>(other.mPath);
}

bool NUVFile::operator!=(const NUVFile& other)
{
    return !(*this == other);
}

bool NUVFile::HasPath() const
{
    return !mPath.empty();
}

NUVString NUVFile::GetPath() const
{
    return mPath;
}

bool NUVFile::SetPath(const NUVString& path)
{
    mPath = path;
    return false;
}

// ---- questions ------------------------------------------------------------------------

bool NUVFile::Exists() const
{
    if (mPath.empty()) return false;
    struct stat info;
    return statPath(mPath, info);
}

bool NUVFile::ParentExists() const
{
    if (mPath.empty()) return false;
    const NUVString name = GetName();
    if (name.empty()) return false;
    struct stat info;
    // A bare name has no parent part in its text, so its parent is the current directory. The
    // arithmetic below needs a separator in the path: for "b" it would compute 1 - 1 - 1 and wrap
    // around.
    if (mPath.find(kSeparator) == Units::npos) return ::stat(".", &info) == 0;
    // The last 1 is the separator before the name. "a/b/c" gives 5 - 1 - 1 = 3, so "a/b" is
    // tested; "a/b/" gives 2, so "a/" is.
    const size_t parentLength = mPath.length() - name.length() - 1;
    if (parentLength == 0) return false;
    return statPath(piece(mPath, 0, parentLength), info);
}

// The result depends on what the path names: st_size for a file, and for a directory the number of
// its direct entries, "." and ".." left out. A 0 also stands for an empty path or for a stat or
// opendir that failed.
unsigned long long NUVFile::GetSize() const
{
    if (mPath.empty()) return 0;
    if (NUVFileUtil::IsDirectory(mPath)) {
        nuv::UniqueDir dir(::opendir(mPath.GetUTF8String().c_str()));
        if (!dir) return 0;
        unsigned long long count = 0;
        while (struct dirent* entry = ::readdir(dir.get())) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ++count;
        }
        return count;
    }
    struct stat info;
    if (!statPath(mPath, info)) return 0;
    return static_cast<unsigned long long>(info.st_size);
}

bool NUVFile::IsEmpty() const
{
    if (mPath.empty()) return false;
    return GetSize() == 0;
}

// Checks the path component by component, so the "/" in the illegal list cannot match here: the
// separators are already split off. GetReservedNames returns an empty list, so only the illegal
// characters can reject a component.
bool NUVFile::HasValidPath() const
{
    if (mPath.empty()) return false;
    const std::vector<NUVString> illegal = NUVFileUtil::GetIllegalCharacters();
    const std::vector<NUVString> reserved = NUVFileUtil::GetReservedNames();
    size_t start = 0;
    for (;;) {
        const size_t end = mPath.find(kSeparator, start);
        const NUVString component =
            piece(mPath, start, end == Units::npos ? Units::npos : end - start);
        for (const NUVString& characters : illegal) {
            if (component.ContainsAny(characters, 0)) return false;
        }
        for (const NUVString& name : reserved) {
            if (static_cast<const Units&>(component) == static_cast<const Units&>(name))
                return false;
        }
        if (end == Units::npos) return true;
        start = end + 1;
    }
}

bool NUVFile::IsValidName() const
{
    if (mPath.empty()) return false;
    // Only the last component is tested, so "a?/b" passes here but fails HasValidPath.
    const NUVString name = GetName();
    if (name.empty()) return false;
    for (const NUVString& characters : NUVFileUtil::GetIllegalCharacters()) {
        if (name.ContainsAny(characters, 0)) return false;
    }
    return true;
}

// ---- path arithmetic -------------------------------------------------------------------

NUVString NUVFile::GetName() const
{
    if (mPath.empty()) return NUVString();
    const size_t last = mPath.rfind(kSeparator);
    if (last == Units::npos) return piece(mPath, 0);
    if (last + 1 < mPath.length()) return piece(mPath, last + 1);
    // Ends with a separator: drop that one and take the last component of
    // what remains.
    const size_t restLength = mPath.length() - 1;
    // The path is just "/". Going on would compute restLength - 1 on 0, which wraps to the largest
    // size_t, and rfind would find the same separator again.
    if (restLength == 0) return NUVString();
    const size_t before = mPath.rfind(kSeparator, restLength - 1);
    if (before == Units::npos) return piece(mPath, 0, restLength);
    // For "a/b/" restLength is 3 and before is 1, so one unit from index 2 is taken: "b".
    return piece(mPath, before + 1, restLength - before - 1);
}

NUVString NUVFile::GetBaseName() const
{
    if (mPath.empty()) return NUVString();
    const size_t dot = mPath.rfind(kFullStop);
    const size_t last = mPath.rfind(kSeparator);
    if (last == Units::npos) return dot == Units::npos ? piece(mPath, 0) : piece(mPath, 0, dot);
    // A full stop left of the last separator belongs to a directory: "a.b/c" gives "c". Without
    // this test dot - last - 1 would wrap around.
    if (dot == Units::npos || dot < last) return piece(mPath, last + 1);
    return piece(mPath, last + 1, dot - last - 1);
}

NUVString NUVFile::GetExtension() const
{
    const NUVString name = GetName();
    if (name.empty()) return NUVString();
    // Searching the name instead of the path keeps full stops in directory names out: "a.b/c" has
    // no extension. Only the text behind the last one counts, so "x.tar.gz" gives "gz".
    const size_t dot = name.rfind(kFullStop);
    if (dot == Units::npos) return NUVString();
    return piece(name, dot + 1);
}

NUVString NUVFile::GetParentPath(bool withSeparator) const
{
    if (mPath.empty()) return NUVString();
    const size_t last = mPath.rfind(kSeparator);
    if (withSeparator) return last == Units::npos ? NUVString() : piece(mPath, 0, last + 1);
    // Without a separator the whole name comes back, not an empty string, so callers that need the
    // real parent test for a separator first, as RenameFile does. A trailing separator counts as
    // the last one: "a/b/" gives "a/b".
    return last == Units::npos ? piece(mPath, 0) : piece(mPath, 0, last);
}

bool NUVFile::SetName(const NUVString& name)
{
    const NUVString oldName = GetName();
    if (name.empty() || oldName.empty()) return false;
    if (endsWithSeparator(mPath)) {
        // Replace the name itself and keep the trailing separator.
        const size_t keep = mPath.length() - 1 - oldName.length();
        mPath = piece(mPath, 0, keep) + name;
        mPath.push_back(kSeparator);
        return true;
    }
    mPath = piece(mPath, 0, mPath.length() - oldName.length()) + name;
    return true;
}

bool NUVFile::AppendName(const NUVString& name)
{
    if (name.empty() || mPath.empty() || !name.IsPermissableFileName()) return false;
    if (!endsWithSeparator(mPath)) mPath.push_back(kSeparator);
    mPath.append(name);
    return true;
}

bool NUVFile::RemoveName()
{
    if (mPath.empty()) return false;
    const size_t nameLength = GetName().length();
    // Counts the name, the separator before it and, if present, the trailing one: "a/b/" drops 3
    // of its 4 units and leaves "a"; "a/b" drops 2 and leaves "a" too.
    const size_t removed = endsWithSeparator(mPath) ? nameLength + 2 : nameLength + 1;
    // A name without a separator before it leaves nothing behind.
    if (removed >= mPath.length())
        mPath.clear();
    else
        mPath.erase(mPath.length() - removed);
    return true;
}

bool NUVFile::SetExtension(const NUVString& extension)
{
    if (extension.empty()) return false;
    if (endsWithSeparator(mPath) && !GetName().empty()) {
        // Work on the name in front of the trailing separator and keep it.
        NUVFile inner(piece(mPath, 0, mPath.length() - 1));
        inner.SetExtension(extension);
        mPath = inner.mPath;
        mPath.push_back(kSeparator);
        return true;
    }
    const NUVString oldExtension = GetExtension();
    if (!oldExtension.empty()) {
        // "a.txt" with "md": three units are cut, the full stop stays, and the result is "a.md".
        mPath = piece(mPath, 0, mPath.length() - oldExtension.length()) + extension;
    } else {
        mPath.push_back(kFullStop);
        mPath.append(extension);
    }
    return true;
}

// ---- actions ------------------------------------------------------------------------------

bool NUVFile::Create(bool createParents, NUVErrorCodeEnum* /*error*/)
{
    if (mPath.empty()) return false;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (createParents) {
        if (!ParentExists()) {
            // The result of making the parent is not tested; the open below fails if the directory
            // is still missing.
            NUVFile parent(GetParentPath(false));
            parent.MakeDirectory(true, nullptr);
        }
        flags |= O_TRUNC;
    } else {
        if (!ParentExists() || Exists()) return false;
        // A new file only: nothing that appeared since the test is cut.
        flags |= O_EXCL;
    }
    nuv::UniqueFd fd(::open(mPath.GetUTF8String().c_str(), flags, 0666));
    return fd.valid();
}

bool NUVFile::MakeDirectory(bool recursive, NUVErrorCodeEnum* /*error*/)
{
    // A directory that is already there gives false, unlike the existing levels inside the
    // recursive walk, which are passed over.
    if (mPath.empty() || NUVFileUtil::IsDirectory(mPath)) return false;
    if (!recursive) {
        if (!ParentExists()) return false;
        return ::mkdir(mPath.GetUTF8String().c_str(), 0775) == 0;
    }
    auto makeLevel = [](const NUVString& prefix) {
        const size_t n = prefix.length();
        // A drive designation ("C:/") is passed over. Only a prefix that
        // ends with the separator can be one: a last level such as "a:b"
        // is made like any other, never reported as made when it is not.
        if (n >= 2 && prefix[n - 1] == kSeparator && prefix[n - 2] == ':') return true;
        if (NUVFileUtil::IsDirectory(prefix)) return true;
        return ::mkdir(prefix.GetUTF8String().c_str(), 0775) == 0;
    };
    // Makes the levels from the left, since mkdir needs the parent to exist: "a/b" gives "a/" here
    // and "a/b" after the loop. Levels already made stay when a later one fails.
    for (size_t i = 0; i < mPath.length(); ++i) {
        if (mPath[i] == kSeparator && !makeLevel(piece(mPath, 0, i + 1))) return false;
    }
    if (!endsWithSeparator(mPath) && !makeLevel(mPath)) return false;
    return true;
}

bool NUVFile::Delete() const
{
    if (mPath.empty()) return false;
    // A symbolic link is removed as a link, its target left alone, also
    // when the path names it with trailing separators (which would
    // otherwise lead into the target).
    std::string linkPath = mPath.GetUTF8String();
    while (linkPath.length() > 1 && linkPath.back() == '/') linkPath.pop_back();
    struct stat info;
    if (::lstat(linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return ::unlink(linkPath.c_str()) == 0;
    if (NUVFileUtil::IsDirectory(mPath)) {
        // DeleteDirectory takes a non-const reference and this method is const, so it gets a copy.
        NUVFile copy(*this);
        NUVFileUtil::DeleteDirectory(copy, false);
        return false;
    }
    return ::remove(mPath.GetUTF8String().c_str()) == 0;
}

bool NUVFile::Touch()
{
    // Missing files are refused here, and -c in the command keeps touch from creating one that
    // disappears in between.
    if (mPath.empty() || !Exists() || NUVFileUtil::IsDirectory(mPath)) return false;
    // The path is one literal word; "--" keeps a leading '-' from being
    // read as an option.
    const std::string command = "touch -c -- " + zep::ShellQuote(mPath.GetUTF8String());
    const int status = ::system(command.c_str());
    (void)status;
    return true;
}

// ---- placeholders ---------------------------------------------------------------------------

void NUVFile::ResolvePathAliases() {}

bool NUVFile::ResolveAlias()
{
    return false;
}

NUVTime NUVFile::GetTime(NUVFileTimeEnum /*kind*/) const
{
    return NUVTime();
}

bool NUVFile::SetTime(NUVFileTimeEnum /*kind*/, const NUVTime& /*time*/)
{
    return false;
}

bool NUVFile::GetBool(NUVFileBoolEnum /*kind*/) const
{
    return false;
}

bool NUVFile::SetBool(NUVFileBoolEnum kind, bool /*value*/)
{
    if (!Exists()) return false;
    return kind == NUV_FILE_BOOL_NOT_CONTENT_INDEXED;
}

bool NUVFile::IsOpen() const
{
    return false;
}

bool NUVFile::CanOpen(NUVFileAccessModeEnum /*accessMode*/,
                      NUVFileShareModeEnum /*shareMode*/) const
{
    return false;
}
