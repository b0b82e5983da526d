#include "util/ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace srx {

namespace {

mode_t narrowedByUmask(mode_t mode) {
    // The program is single-threaded: reading the umask by setting it back at once is safe.
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

// Six letters or digits after the name, as mkstemp puts there: random where the system gives
// randomness at once.
std::string randomSuffix(unsigned attempt) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Only unique, not secret, is needed: O_EXCL refuses a name taken.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        uint64_t mixed = static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                         (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = (mixed >> 8) | (mixed << 56);
        }
    }
    std::string suffix(".");
    for (unsigned char byte : bytes) {
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    }
    return suffix;
}

// Syncs the folder that holds a name just renamed, so that the name is on the disk as well as
// the data. A folder this process may not read cannot be synced, and a file system that syncs
// no folder says EINVAL: both are left as they are, as every program leaves them.
bool syncFolder(int folder) {
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, mode_t mode) {
    std::string why;
    if (!resolveOutputPath(path, target_, why)) {
        error_ = why;
        failed_ = true;
        return;
    }
    open(mode);
}

ReplacingFile::ReplacingFile(const OutputPath& walked, mode_t mode) {
    std::string why;
    if (!resolveOutputPathBeside(walked, walked.name, target_, why)) {
        error_ = why;
        failed_ = true;
        return;
    }
    open(mode);
}

void ReplacingFile::open(mode_t mode) {
    std::string why;
    if (target_.kind == OutputPath::Kind::Stream) {
        fd_ = openOutputStream(target_, why);
        if (fd_ < 0) {
            error_ = why;
            failed_ = true;
        }
        return;
    }
    if (!target_.folder.valid()) {
        // A folder on the way is missing.
        errno = ENOENT;
        fail();
        return;
    }
    // Created owner-only, in the folder that was walked, never through a link, never onto a
    // name that is there.
    for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string name = target_.name + randomSuffix(attempt);
        fd_ = openat(target_.folder.get(), name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temporary_ = name;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        fail();
        return;
    }
    // A new file gets the mode open() would give it, a replaced one keeps its own (a read-only
    // log stays read-only, a private one private).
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
        ::unlinkat(target_.folder.get(), temporary_.c_str(), 0);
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
    if (!target.folder.valid()) {
        errno = ENOENT;
        fail();
        return false;
    }
    if (::renameat(target_.folder.get(), temporary_.c_str(), target.folder.get(),
                   target.name.c_str()) != 0) {
        fail();
        return false;
    }
    temporary_.clear();
    if (!syncFolder(target.folder.get())) {
        fail();
        return false;
    }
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
    // Beside it in the folder that was walked, by the same rules.
    OutputPath beside;
    std::string why;
    if (!resolveOutputPathBeside(target_, target_.name + suffix, beside, why) ||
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
