#include "util/OutputPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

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
// its owner is the follower or the folder's owner. named: the link is the file the path names.
bool mayFollow(const std::string& link, const struct stat& linkInfo, bool named, std::string& why) {
    const std::string folder = folderOf(link);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) {
        why = std::string("its folder cannot be read: ") + std::strerror(errno);
        return false;
    }
    const bool shared = (folderInfo.st_mode & S_ISVTX) != 0 && (folderInfo.st_mode & S_IWOTH) != 0;
    if (shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != folderInfo.st_uid) {
        why = (named ? std::string("it is a link") : "it leads through " + link + ", a link") +
              " that another user owns in the shared folder " + folder + ", which is not followed";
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

// The components of a path, in order ("" and "." left out).
void pushComponents(const std::string& path, std::deque<std::string>& into) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

// folder + "/" + name, where folder "" is the working directory and "/" the root.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool resolveOutputPath(const std::string& path, OutputPath& out, std::string& why) {
    if (path.empty()) {
        why = "no file is named";
        return false;
    }
    // Walked a component at a time, every link by hand: a link is followed only where the rule
    // allows, wherever it stands in the path (a planted link to a folder replaces a file in that
    // folder as surely as a link to the file). What was walked holds no link.
    std::string folder = path[0] == '/' ? "/" : "";
    std::deque<std::string> left;
    pushComponents(path, left);
    // A link the kernel resolves to a pipe or a device that names no path (/proc/self/fd/1 of a
    // pipe): written through as named, once every link up to it was allowed.
    std::string streamLink;
    int hops = 0;
    while (!left.empty()) {
        const std::string name = left.front();
        left.pop_front();
        if (name == "..") {
            const size_t slash = folder.find_last_of('/');
            if (folder.empty() || folder == ".." ||
                (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/..") == 0)) {
                folder = joined(folder, "..");
            } else if (folder != "/") {
                // What was walked is free of links, so its parent is the one named.
                folder = slash == std::string::npos ? ""
                         : slash == 0               ? "/"
                                                    : folder.substr(0, slash);
            }
            continue;
        }
        const std::string current = joined(folder, name);
        const bool last = left.empty();
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            out = OutputPath();
            if (!streamLink.empty()) {
                out.kind = OutputPath::Kind::Stream;
                out.path = streamLink;
                return true;
            }
            if (errno != ENOENT) {
                why = std::strerror(errno);
                return false;
            }
            // Nothing there: what is created there will say why it cannot be (a missing folder).
            out.kind = OutputPath::Kind::New;
            out.path = current;
            for (const std::string& rest : left) {
                out.path = joined(out.path, rest);
            }
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++hops > kMaxLinks) {
                why = "it is a chain of more than 40 links";
                return false;
            }
            // The first link met, as the path's last component, is the file named itself.
            if (!mayFollow(current, info, last && hops == 1, why)) {
                return false;
            }
            struct stat end {};
            if (last && streamLink.empty() && stat(current.c_str(), &end) == 0 &&
                (S_ISCHR(end.st_mode) || S_ISFIFO(end.st_mode))) {
                streamLink = current;
            }
            std::string target;
            if (!readLink(current, target, why)) {
                return false;
            }
            if (!target.empty() && target[0] == '/') {
                folder = "/";
            }
            pushComponents(target, left);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(info.st_mode)) {
                why = std::strerror(ENOTDIR);
                return false;
            }
            folder = current;
            continue;
        }
        out = OutputPath();
        out.path = current;
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            out.kind = OutputPath::Kind::Stream;
            return true;
        }
        if (!S_ISREG(info.st_mode)) {
            why = notAFile(info);
            return false;
        }
        out.kind = OutputPath::Kind::Regular;
        out.mode = info.st_mode & 07777;
        out.owner = info.st_uid;
        out.group = info.st_gid;
        return true;
    }
    // The path named a folder ("/", "a/.."), which is no file.
    why = "it is a folder, not a file";
    return false;
}

namespace {

// Where a path leads, links resolved: the file itself, or for one not there yet, its folder's
// resolved path and its name. Empty when not even its folder resolves.
std::string resolvedName(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." ||
        realpath(folder.c_str(), resolved) == nullptr) {
        return "";
    }
    return std::string(resolved) + "/" + name;
}

}  // namespace

bool namesSameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) {
        return false;
    }
    struct stat first {};
    struct stat second {};
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    // Not there yet: two names of one file to be are the same folder and name.
    const std::string one = resolvedName(a);
    return !one.empty() && one == resolvedName(b);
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
