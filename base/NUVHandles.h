// Owners of the descriptors and directory streams the base classes open.
#ifndef NUV_HANDLES_H
#define NUV_HANDLES_H

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace nuv {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    // Closes now and reports close's own result (deferred write errors).
    int closeNow()
    {
        const int fd = mFd;
        mFd = -1;
        return fd >= 0 ? close(fd) : 0;
    }
    void reset(int fd = -1)
    {
        if (mFd >= 0) close(mFd);
        mFd = fd;
    }

private:
    int mFd;
};

}  // namespace nuv

#endif
