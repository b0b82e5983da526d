#include "util/ReplacingFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace srx {

namespace {

// Replace what a symbolic link points at, not the link.
std::string resolveLink(const std::string& path) {
    struct stat link {};
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

mode_t narrowedByUmask(mode_t mode) {
    // The program is single-threaded: reading the umask by setting it back at once is safe.
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, mode_t mode) : target_(resolveLink(path)) {
    temporary_ = target_ + ".XXXXXX";
    fd_ = mkstemp(&temporary_[0]);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        failed_ = true;
        temporary_.clear();
        return;
    }
    // mkstemp creates 0600; a log or a state file gets the mode it would have had from open().
    if (fchmod(fd_, narrowedByUmask(mode)) != 0) {
        fail();
    }
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

void ReplacingFile::fail() {
    if (!failed_) {
        error_ = std::strerror(errno);
    }
    failed_ = true;
}

bool ReplacingFile::write(const std::string& text) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            fail();
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool ReplacingFile::commit() {
    if (fd_ < 0 || failed_) {
        return false;
    }
    if (fsync(fd_) != 0) {
        fail();
    }
    if (::close(fd_) != 0) {
        fail();
    }
    fd_ = -1;
    if (!failed_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail();
    }
    if (failed_) {
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace srx
