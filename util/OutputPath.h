#pragma once

#include <sys/types.h>

#include <string>

#include "util/Descriptor.h"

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
// - the walk holds each folder open as it reaches it and takes the next name relative to it,
//   never by path again: the folder it ends in is kept open, and the file is created, renamed
//   and removed there. A link swapped in for a folder once the walk went through it leads
//   nowhere; one swapped in before is met and judged like any other;
// - a file that is replaced keeps its mode (and, where the process may, its owner).
struct OutputPath {
    enum class Kind {
        New,      // nothing there yet: created as name in folder
        Regular,  // a regular file, name in folder, replaced whole
        Stream,   // a character device or a pipe: written in place
    };
    Kind kind = Kind::New;
    std::string path;  // free of links, except a Stream reached through one the kernel resolves
    // The folder the walk ended in, held open (a path descriptor: it needs no read permission),
    // and the file's name in it. New: not valid when a folder on the way is missing, so that
    // what is created there says so. Stream: the device, the pipe or the link to one.
    Descriptor folder;
    std::string name;
    std::string folderPath;    // the folder as walked, for a name beside the file
    bool throughLink = false;  // Stream: name is a link the kernel resolves (/dev/stdout)
    mode_t mode = 0;           // Regular: the file's permission bits
    uid_t owner = 0;           // Regular: its owner and group
    gid_t group = 0;
};

// False, with why in words ("it is a folder, not a file"), when the path may not be written.
bool resolveOutputPath(const std::string& path, OutputPath& out, std::string& why);

// The same for name (a file's name, or a relative path) taken from the folder another resolved
// path ended in, without walking that folder's path again: the name beside a file.
bool resolveOutputPathBeside(const OutputPath& of, const std::string& name, OutputPath& out,
                             std::string& why);

// Whether two paths name one existing file (by device and inode: another name, a hard link or a
// symbolic link does not hide it).
bool namesSameFile(const std::string& a, const std::string& b);

// Opens a Stream target for writing, blocking as usual once open. A pipe that no program reads
// is refused at once (never waited for), and so is what is no longer a device or a pipe. -1 with
// why on failure.
int openOutputStream(const OutputPath& target, std::string& why);

}  // namespace srx
