#include "util/OutputPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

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

// A folder the walk holds, and its name as walked ("" for the working directory).
struct HeldFolder {
    Descriptor fd;
    std::string path;
};

// A folder by its name in another, or "/" (at AT_FDCWD): as a path descriptor, which serves
// every *at call and needs no read permission.
Descriptor openFolder(int at, const char* name) {
    return Descriptor(openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// fs.protected_symlinks: in a sticky folder anyone may write to, a link is followed only when
// its owner is the follower or the folder's owner. named: the link is the file the path names.
bool mayFollow(const std::string& link, const struct stat& linkInfo, int folder, bool named,
               std::string& why) {
    struct stat folderInfo {};
    if (fstat(folder, &folderInfo) != 0) {
        why = std::string("its folder cannot be read: ") + std::strerror(errno);
        return false;
    }
    const bool shared = (folderInfo.st_mode & S_ISVTX) != 0 && (folderInfo.st_mode & S_IWOTH) != 0;
    if (shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != folderInfo.st_uid) {
        why = (named ? std::string("it is a link") : "it leads through " + link + ", a link") +
              " that another user owns in the shared folder " + folderOf(link) +
              ", which is not followed";
        return false;
    }
    return true;
}

// The target of the link held open as link: the one judged, whatever is put at its name since.
bool readLink(int link, std::string& target, std::string& why) {
    char buffer[PATH_MAX];
    const ssize_t n = readlinkat(link, "", buffer, sizeof buffer - 1);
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

// Walks left from the innermost of folders, every name opened in the folder held before it and
// never followed by the kernel: a link is judged and its target walked in turn.
bool walk(std::vector<HeldFolder>& folders, std::deque<std::string> left, OutputPath& out,
          std::string& why) {
    // A link the kernel resolves to a pipe or a device that names no path (/proc/self/fd/1 of a
    // pipe): written through as named, once every link up to it was allowed.
    HeldFolder streamLink;
    std::string streamName;
    int hops = 0;
    while (!left.empty()) {
        const std::string name = left.front();
        left.pop_front();
        HeldFolder& here = folders.back();
        if (name == "..") {
            // What was walked is free of links, so a folder's parent is the one walked before it.
            if (folders.size() > 1) {
                folders.pop_back();
            } else if (here.path != "/") {
                // Above where the walk began (the working directory).
                Descriptor parent = openFolder(here.fd.get(), "..");
                if (!parent.valid()) {
                    why = std::strerror(errno);
                    return false;
                }
                here.fd = std::move(parent);
                here.path = joined(here.path, "..");
            }
            continue;
        }
        const std::string current = joined(here.path, name);
        const bool last = left.empty();
        // Whatever is at the name, opened as itself: a link is not followed, and what is judged
        // below is what was opened, not what may be put at the name since.
        Descriptor opened(openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!opened.valid() || fstat(opened.get(), &info) != 0) {
            out = OutputPath();
            if (streamLink.fd.valid()) {
                out.kind = OutputPath::Kind::Stream;
                out.path = joined(streamLink.path, streamName);
                out.folder = std::move(streamLink.fd);
                out.folderPath = streamLink.path;
                out.name = streamName;
                out.throughLink = true;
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
            if (last) {
                out.folder = std::move(here.fd);
                out.folderPath = here.path;
                out.name = name;
            }
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++hops > kMaxLinks) {
                why = "it is a chain of more than 40 links";
                return false;
            }
            // The first link met, as the path's last component, is the file named itself.
            if (!mayFollow(current, info, here.fd.get(), last && hops == 1, why)) {
                return false;
            }
            struct stat end {};
            if (last && !streamLink.fd.valid() &&
                fstatat(here.fd.get(), name.c_str(), &end, 0) == 0 &&
                (S_ISCHR(end.st_mode) || S_ISFIFO(end.st_mode))) {
                streamLink.fd = Descriptor(fcntl(here.fd.get(), F_DUPFD_CLOEXEC, 0));
                if (!streamLink.fd.valid()) {
                    why = std::strerror(errno);
                    return false;
                }
                streamLink.path = here.path;
                streamName = name;
            }
            std::string target;
            if (!readLink(opened.get(), target, why)) {
                return false;
            }
            if (!target.empty() && target[0] == '/') {
                Descriptor root = openFolder(AT_FDCWD, "/");
                if (!root.valid()) {
                    why = std::strerror(errno);
                    return false;
                }
                folders.clear();
                folders.push_back(HeldFolder{std::move(root), "/"});
            }
            pushComponents(target, left);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(info.st_mode)) {
                why = std::strerror(ENOTDIR);
                return false;
            }
            folders.push_back(HeldFolder{std::move(opened), current});
            continue;
        }
        out = OutputPath();
        out.path = current;
        out.name = name;
        out.folderPath = here.path;
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            out.kind = OutputPath::Kind::Stream;
            out.folder = std::move(here.fd);
            return true;
        }
        if (!S_ISREG(info.st_mode)) {
            why = notAFile(info);
            return false;
        }
        out.kind = OutputPath::Kind::Regular;
        out.folder = std::move(here.fd);
        out.mode = info.st_mode & 07777;
        out.owner = info.st_uid;
        out.group = info.st_gid;
        return true;
    }
    // The path named a folder ("/", "a/.."), which is no file.
    why = "it is a folder, not a file";
    return false;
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
    const bool absolute = path[0] == '/';
    std::vector<HeldFolder> folders;
    folders.push_back(HeldFolder{openFolder(AT_FDCWD, absolute ? "/" : "."), absolute ? "/" : ""});
    if (!folders.back().fd.valid()) {
        why = std::strerror(errno);
        return false;
    }
    std::deque<std::string> left;
    pushComponents(path, left);
    return walk(folders, std::move(left), out, why);
}

bool resolveOutputPathBeside(const OutputPath& of, const std::string& name, OutputPath& out,
                             std::string& why) {
    if (of.kind == OutputPath::Kind::Stream) {
        why = "it is not a regular file";
        return false;
    }
    if (!of.folder.valid()) {
        why = std::strerror(ENOENT);  // a folder on the way is missing
        return false;
    }
    if (name.empty() || name[0] == '/') {
        why = "no file is named";
        return false;
    }
    std::vector<HeldFolder> folders;
    folders.push_back(
        HeldFolder{Descriptor(fcntl(of.folder.get(), F_DUPFD_CLOEXEC, 0)), of.folderPath});
    if (!folders.back().fd.valid()) {
        why = std::strerror(errno);
        return false;
    }
    std::deque<std::string> left;
    pushComponents(name, left);
    return walk(folders, std::move(left), out, why);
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

int openOutputStream(const OutputPath& target, std::string& why) {
    if (target.kind != OutputPath::Kind::Stream || !target.folder.valid()) {
        why = "it is not a device or a pipe";
        return -1;
    }
    // Without O_NONBLOCK, opening a pipe nobody reads would wait for a reader for ever. A link to
    // a stream (/dev/stdout) is left to the kernel, which alone resolves /proc/self/fd/1.
    Descriptor fd(openat(
        target.folder.get(), target.name.c_str(),
        O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (target.throughLink ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) {
        why = errno == ENXIO ? "it is a pipe that no program reads" : std::strerror(errno);
        return -1;
    }
    // What was judged a device or a pipe and is a file by now is not written in place.
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        why = "it is no longer a device or a pipe";
        return -1;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    return fd.release();
}

}  // namespace srx
