#pragma once

#include <sys/types.h>

#include <string>

namespace srx {

// Where a file the program writes (a log, a recording, the simulator's state) goes, by rules
// that keep it from harming what is not its own, even when it runs as root in a shared folder:
// - only a regular file is ever replaced; a character device or a pipe (/dev/null, /dev/stdout,
//   a FIFO) is written in place; anything else (a folder, a socket, a block device) is refused;
// - a symbolic link is followed only where the kernel's fs.protected_symlinks would follow it:
//   in a sticky, world-writable folder (/tmp), only a link owned by the user or by the folder's
//   owner; this holds for every link the path leads through (a link to a folder, a chain of
//   links), not only the last. The program checks it itself, walking the path a component at a
//   time, since it resolves links by hand to replace the file a link names rather than the link;
// - a file that is replaced keeps its mode (and, where the process may, its owner).
struct OutputPath {
    enum class Kind {
        New,      // nothing there yet: created at path
        Regular,  // a regular file at path, replaced whole
        Stream,   // a character device or a pipe: written in place at path (links left to the
                  // kernel)
    };
    Kind kind = Kind::New;
    std::string path;  // free of links, except a Stream reached through one the kernel resolves
    mode_t mode = 0;  // Regular: the file's permission bits
    uid_t owner = 0;  // Regular: its owner and group
    gid_t group = 0;
};

// False, with why in words ("it is a folder, not a file"), when the path may not be written.
bool resolveOutputPath(const std::string& path, OutputPath& out, std::string& why);

// Whether two paths name one existing file (by device and inode: another name, a hard link or a
// symbolic link does not hide it).
bool namesSameFile(const std::string& a, const std::string& b);

// Opens a Stream target for writing, blocking as usual once open. A pipe that no program reads
// is refused at once (never waited for). -1 with why on failure.
int openOutputStream(const std::string& path, std::string& why);

}  // namespace srx
