#include "util/OutputPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace srx {

namespace {

// The kernel follows at most 40 links in one path.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// fs.protected_symlinks: in a sticky folder anyone may write to, a link is followed only when
// its owner is the follower or the folder's owner.
bool mayFollow(const std::string& link, const struct stat& linkInfo, std::string& why) {
    const std::string folder = folderOf(link);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) {
        why = std::string("its folder cannot be read: ") + std::strerror(errno);
        return false;
    }
    const bool shared = (folderInfo.st_mode & S_ISVTX) != 0 && (folderInfo.st_mode & S_IWOTH) != 0;
    if (shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != folderInfo.st_uid) {
        why = "it is a link that another user owns in the shared folder " + folder +
              ", which is not followed";
        return false;
    }
    return true;
}

bool readLink(const std::string& link, std::string& target, std::string& why) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        why = std::string("its link cannot be read: ") + std::strerror(errno);
        return false;
    }
    target.assign(buffer, static_cast<size_t>(n));
    if (target.empty() || target[0] != '/') {
        target = folderOf(link) + "/" + target;
    }
    return true;
}

const char* notAFile(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return "it is a folder, not a file";
    }
    if (S_ISBLK(info.st_mode)) {
        return "it is a block device, not a file";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "it is a socket, not a file";
    }
    return "it is not a regular file";
}

}  // namespace

bool resolveOutputPath(const std::string& path, OutputPath& out, std::string& why) {
    if (path.empty()) {
        why = "no file is named";
        return false;
    }
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                why = std::strerror(errno);
                return false;
            }
            out = OutputPath();
            out.kind = OutputPath::Kind::New;
            out.path = current;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (!mayFollow(current, info, why)) {
                return false;
            }
            // What the link ends at, as the kernel opens it: a device or a pipe is written
            // through the link as named (a /proc/self/fd link names no path).
            struct stat end {};
            if (stat(current.c_str(), &end) == 0 &&
                (S_ISCHR(end.st_mode) || S_ISFIFO(end.st_mode))) {
                out = OutputPath();
                out.kind = OutputPath::Kind::Stream;
                out.path = current;
                return true;
            }
            std::string target;
            if (!readLink(current, target, why)) {
                return false;
            }
            current = target;
            continue;
        }
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            out = OutputPath();
            out.kind = OutputPath::Kind::Stream;
            out.path = current;
            return true;
        }
        if (!S_ISREG(info.st_mode)) {
            why = notAFile(info);
            return false;
        }
        out = OutputPath();
        out.kind = OutputPath::Kind::Regular;
        out.path = current;
        out.mode = info.st_mode & 07777;
        out.owner = info.st_uid;
        out.group = info.st_gid;
        return true;
    }
    why = "it is a chain of more than 40 links";
    return false;
}

int openOutputStream(const std::string& path, std::string& why) {
    // Without O_NONBLOCK, opening a pipe nobody reads would wait for a reader for ever.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENXIO ? "it is a pipe that no program reads" : std::strerror(errno);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace srx
