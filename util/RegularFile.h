#pragma once

#include <cstdint>
#include <string>

namespace srx {

// Why a file was not read.
enum class FileRefusal { None, Open, NotRegular, TooLarge, Read };

struct FileReading {
    FileRefusal refusal = FileRefusal::None;
    int errorNumber = 0;  // errno of a failed open or read
};

// Opens path for reading only if it is a regular file of at most maxBytes: a pipe or a device
// (/dev/zero) has no end and no size to judge it by, and opening never waits for a writer. The
// caller closes fd.
bool openRegularFile(const std::string& path, uint64_t maxBytes, int& fd, FileReading& why);

// The whole text of such a file; one that grows beyond maxBytes while read is refused too.
bool readRegularFile(const std::string& path, uint64_t maxBytes, std::string& text,
                     FileReading& why);

// The same for the file name in the folder held open as folder, never through a link at name: a
// file the program also writes, whose folder was walked and judged (see OutputPath).
bool openRegularFileAt(int folder, const std::string& name, uint64_t maxBytes, int& fd,
                       FileReading& why);
bool readRegularFileAt(int folder, const std::string& name, uint64_t maxBytes, std::string& text,
                       FileReading& why);

// The refusal in words: the system's reason, "it is not a regular file", or "it is larger than
// 1 MiB".
std::string refusalText(const FileReading& why, uint64_t maxBytes);

// "it is larger than 1 MiB": the one text of a file refused for its size.
std::string largerThanText(uint64_t maxBytes);

}  // namespace srx
