#pragma once

#include <sys/types.h>
#include <string>

namespace srx {

// Writes a file that replaces the one at path only once it is complete: the text goes into a new
// file in the same folder, which commit() syncs and renames over path. Until then (and when
// anything fails) the file at path stays as it was; the temporary file is removed.
class ReplacingFile {
  public:
    // mode: the new file's permissions; 0666 is narrowed by the process's umask, as open() does.
    explicit ReplacingFile(const std::string& path, mode_t mode = 0666);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the temporary file could not be created.
    bool isOpen() const { return fd_ >= 0; }
    // Appends; a failure is kept and makes commit() fail.
    bool write(const std::string& text);
    // Syncs, closes and renames into place; true only when every step (and every write) worked.
    bool commit();
    // What failed, as the system said it ("No such file or directory"); empty while all is well.
    const std::string& error() const { return error_; }

  private:
    void fail();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool failed_ = false;
    std::string error_;
};

}  // namespace srx
