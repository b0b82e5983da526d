/*
 * Reads files of bounded size in two steps that share one descriptor: an open that judges the file
 * through that descriptor rather than by its name, then a read that checks the limit again and
 * closes it. The public functions differ in where a relative name starts, the working directory or
 * a folder held open, and in whether a link as its last component is followed. A failure leaves
 * its reason in why, which success does not touch.
 */
#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace srx {

namespace {

bool openRegular(int folder, const std::string& name, int flags, uint64_t maxBytes, int& fd,
                 FileReading& why) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
    // refuse it.
    const int opened = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (opened < 0) {
        why = {FileRefusal::Open, errno};
        return false;
    }
    struct stat info {};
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
    fd = opened;
    return true;
}

bool readOpened(int fd, uint64_t maxBytes, std::string& text, FileReading& why) {
    std::string read;
    char buffer[65536];
    ssize_t n = 0;
    // A file of exactly maxBytes stays in the loop for one more read, which returns 0; one that
    // has grown ends it at most one buffer past the limit.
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
    // Taken before close can change errno. An interrupted read never leaves its n here, since it
    // is retried.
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

}  // namespace

bool openRegularFile(const std::string& path, uint64_t maxBytes, int& fd, FileReading& why) {
    return openRegular(AT_FDCWD, path, 0, maxBytes, fd, why);
}

bool readRegularFile(const std::string& path, uint64_t maxBytes, std::string& text,
                     FileReading& why) {
    int fd = -1;
    return openRegularFile(path, maxBytes, fd, why) && readOpened(fd, maxBytes, text, why);
}

bool openRegularFileAt(int folder, const std::string& name, uint64_t maxBytes, int& fd,
                       FileReading& why) {
    return openRegular(folder, name, O_NOFOLLOW, maxBytes, fd, why);
}

bool readRegularFileAt(int folder, const std::string& name, uint64_t maxBytes, std::string& text,
                       FileReading& why) {
    int fd = -1;
    return openRegularFileAt(folder, name, maxBytes, fd, why) &&
           readOpened(fd, maxBytes, text, why);
}

// The shift rounds down to whole MiB: 1572864 bytes gives 1.
std::string largerThanText(uint64_t maxBytes) {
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
