#pragma once

#include <sys/types.h>

#include <string>

#include "util/OutputPath.h"

namespace srx {

// Writes a file that replaces the one at path only once it is complete: the text goes into a new
// file in the same folder, which commit() syncs and renames over path, then syncs the folder.
// Until then (and when anything fails) the file at path stays as it was; the temporary file is
// removed, also when the writer is dropped without a commit. The path follows the rules of
// resolveOutputPath: a regular file is replaced (keeping its mode and owner), a character device
// or a pipe is written in place, anything else is refused before anything is written. The folder
// the path was walked to is held open from the start: the temporary file is created, renamed and
// removed in it, so that a link put in place of a folder on the path meanwhile changes nothing.
class ReplacingFile {
  public:
    // mode: a new file's permissions; 0666 is narrowed by the process's umask, as open() does.
    explicit ReplacingFile(const std::string& path, mode_t mode = 0666);
    // The file a walk found (resolveOutputPath), in the folder it holds: its path is not walked
    // again, and what is at its name now is judged by the same rules.
    explicit ReplacingFile(const OutputPath& walked, mode_t mode = 0666);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the path may not be written or the file could not be created (see error()).
    bool isOpen() const { return fd_ >= 0; }
    // Written in place (a device or a pipe): what is written is there at once, whole or not.
    bool inPlace() const { return target_.kind == OutputPath::Kind::Stream; }
    // Appends; a failure is kept and makes commit() fail.
    bool write(const std::string& text);
    // Syncs, closes and renames into place; true only when every step (and every write) worked.
    bool commit();
    // For what is not whole: renames it to path + suffix instead (by the same rules), leaving
    // the file at path as it was; that name in where. In place, the same as commit().
    bool commitBeside(const std::string& suffix, std::string& where);
    // What failed, in words ("No such file or directory", "it is a folder, not a file"); empty
    // while all is well.
    const std::string& error() const { return error_; }

  private:
    void open(mode_t mode);
    void fail();
    bool finish();
    bool renameTo(const OutputPath& target);

    OutputPath target_;
    std::string temporary_;  // its name in target_.folder
    int fd_ = -1;
    bool failed_ = false;
    std::string error_;
};

}  // namespace srx
