/*
 * Opens and reads regular files under a size limit. The reader gets its descriptor from the
 * opener, which checks type and size, then counts the bytes itself; a refusal travels as a reason
 * with an errno, put into words separately.
 */
#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace srx {

bool openRegularFile(const std::string& path, uint64_t maxBytes, int& fd, FileReading& why) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO, which is
    // refused only afterwards.
    const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        why = {FileRefusal::Open, errno};
        return false;
    }
    struct stat info {};
    // Asks the descriptor, not the path, so the answer concerns the very file that was opened.
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(opened);
        why = {FileRefusal::NotRegular, 0};
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        close(opened);
        why = {FileRefusal::TooLarge, 0};
        return false;
    }
    // From here the caller owns the descriptor and must close it.
    fd = opened;
    return true;
}

bool readRegularFile(const std::string& path, uint64_t maxBytes, std::string& text,
                     FileReading& why) {
    int fd = -1;
    if (!openRegularFile(path, maxBytes, fd, why)) {
        return false;
    }
    std::string read;
    char buffer[65536];
    ssize_t n = 0;
    // The file may have grown since its size was checked, so reading stops once past the limit, at
    // most one buffer over.
    while (read.size() <= maxBytes) {
        n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        read.append(buffer, static_cast<size_t>(n));
    }
    // Saved before close, which may change errno.
    const int readError = n < 0 ? errno : 0;
    close(fd);
    if (readError != 0) {
        why = {FileRefusal::Read, readError};
        return false;
    }
    if (read.size() > maxBytes) {
        why = {FileRefusal::TooLarge, 0};
        return false;
    }
    text = std::move(read);
    return true;
}

std::string largerThanText(uint64_t maxBytes) {
    // Whole MiB, rounded down: 67,108,864 bytes give 64.
    return "it is larger than " + std::to_string(maxBytes >> 20) + " MiB";
}

std::string refusalText(const FileReading& why, uint64_t maxBytes) {
    switch (why.refusal) {
        case FileRefusal::NotRegular:
            return "it is not a regular file";
        case FileRefusal::TooLarge:
            return largerThanText(maxBytes);
        case FileRefusal::Open:
        case FileRefusal::Read:
            return std::strerror(why.errorNumber);
        case FileRefusal::None:
            break;
    }
    return "it was read";
}

}  // namespace srx
