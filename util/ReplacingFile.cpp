#include "util/ReplacingFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace srx {

namespace {

mode_t narrowedByUmask(mode_t mode) {
    // The program is single-threaded: reading the umask by setting it back at once is safe.
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, mode_t mode) {
    std::string why;
    if (!resolveOutputPath(path, target_, why)) {
        error_ = why;
        failed_ = true;
        return;
    }
    if (target_.kind == OutputPath::Kind::Stream) {
        fd_ = openOutputStream(target_.path, why);
        if (fd_ < 0) {
            error_ = why;
            failed_ = true;
        }
        return;
    }
    temporary_ = target_.path + ".XXXXXX";
    fd_ = mkstemp(&temporary_[0]);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        failed_ = true;
        temporary_.clear();
        return;
    }
    // mkstemp creates 0600: a new file gets the mode open() would give it, a replaced one keeps
    // its own (a read-only log stays read-only, a private one private).
    const bool replacing = target_.kind == OutputPath::Kind::Regular;
    if (fchmod(fd_, replacing ? target_.mode : narrowedByUmask(mode)) != 0) {
        fail();
    }
    // Root replacing a technician's log leaves it the technician's; others cannot, and need not.
    if (replacing && geteuid() == 0) {
        if (fchown(fd_, target_.owner, target_.group) != 0) {
            fail();
        }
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

// Syncs and closes; true when everything written is on the disk.
bool ReplacingFile::finish() {
    if (fd_ < 0 || failed_) {
        return false;
    }
    // A device or a pipe cannot be synced, and need not be.
    if (!inPlace() && fsync(fd_) != 0) {
        fail();
    }
    if (::close(fd_) != 0) {
        fail();
    }
    fd_ = -1;
    return !failed_;
}

bool ReplacingFile::renameTo(const OutputPath& target) {
    if (::rename(temporary_.c_str(), target.path.c_str()) != 0) {
        fail();
        return false;
    }
    temporary_.clear();
    return true;
}

bool ReplacingFile::commit() {
    if (!finish()) {
        return false;
    }
    return inPlace() || renameTo(target_);
}

bool ReplacingFile::commitBeside(const std::string& suffix, std::string& where) {
    if (inPlace()) {
        where = target_.path;
        return commit();
    }
    OutputPath beside;
    std::string why;
    if (!resolveOutputPath(target_.path + suffix, beside, why) ||
        beside.kind == OutputPath::Kind::Stream) {
        error_ = why.empty() ? "it is not a regular file" : why;
        failed_ = true;
        return false;
    }
    if (!finish() || !renameTo(beside)) {
        return false;
    }
    where = beside.path;
    return true;
}

}  // namespace srx
