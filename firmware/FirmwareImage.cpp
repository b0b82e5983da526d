#include "firmware/FirmwareImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "util/ByteOrder.h"
#include "util/Crc32.h"
#include "util/Logger.h"
#include "util/RegularFile.h"

namespace srx {

namespace {

constexpr size_t kAppCrcOffset = 32;
constexpr size_t kLengthFieldOffset = 36;
constexpr uint32_t kLengthFieldBias = 32;
constexpr uint32_t kTotalAlignment = 128;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

uint32_t firmwareTotal(uint32_t appLength) {
    const uint32_t rounded = (appLength + kTotalAlignment - 1) / kTotalAlignment * kTotalAlignment;
    return rounded + kTotalAlignment;
}

bool loadFirmwareImage(const std::string& path, FirmwareImage& image) {
    Logger& log = Logger::instance();
    const char* name = path.c_str();
    // Read-only: the update never writes the image, and a read-only file is a valid image. Only
    // a regular file, judged without waiting: opening a pipe would wait for a writer.
    int fd = -1;
    FileReading reading;
    if (!openRegularFile(path, UINT64_MAX, fd, reading)) {
        log.log(0, "Cannot Open File %s", name);
        log.log(0, "The firmware image %s cannot be read: %s", name,
                refusalText(reading, UINT64_MAX).c_str());
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        if (!file) {
            close(fd);
        }
        log.log(0, "Cannot Open File %s", name);
        return false;
    }
    log.log(1, "File %s Opened", name);

    // Measured before reading, so nothing is read past the buffer or assumed of a short file.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > kImageBufferSize) {
        log.log(0, "File %s is %llu bytes, larger than the %zu bytes an image may have", name,
                static_cast<unsigned long long>(size), kImageBufferSize);
        return false;
    }
    if (size < kImageHeaderSize) {
        log.log(0, "File %s is %llu bytes, shorter than the %zu-byte image header", name,
                static_cast<unsigned long long>(size), kImageHeaderSize);
        return false;
    }
    // Only as much memory as the file and the programmed range need; the 1 MiB bound above is
    // the buffer's size the image format allows.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != size) {
        log.log(0, "Cannot Read File %s", name);
        return false;
    }
    const uint32_t fileLength = static_cast<uint32_t>(size);
    const uint32_t appCrc = readU32BE(bytes.data() + kAppCrcOffset);
    // In 64 bits: a length field near 2^32 must not wrap into a small, acceptable length.
    const uint64_t appLength =
        static_cast<uint64_t>(readU32BE(bytes.data() + kLengthFieldOffset)) + kLengthFieldBias;
    const uint32_t computedCrc =
        imageCrc(0, bytes.data() + kImageHeaderSize, fileLength - kImageHeaderSize);
    log.log(1, "File Len %u", fileLength);
    log.log(1, "APP Len %llu", static_cast<unsigned long long>(appLength));
    log.log(1, "APP Crc %u", appCrc);
    log.log(1, "Computed Crc %u", computedCrc);

    // The texts "File lenght error" and "CRC error" are kept for scripts that look for them; the
    // line after says which file and what to do.
    if (appLength > kMaxAppLength) {
        log.log(0, "File lenght error");
        log.log(0,
                "The firmware image %s says its application is %llu bytes long, more than the %u "
                "bytes a device holds: it is no image for this system; nothing was sent",
                name, static_cast<unsigned long long>(appLength), kMaxAppLength);
        return false;
    }
    // An APP length inside the header describes no application: the update would program the
    // header and a block of erased flash, and say success.
    if (appLength < kImageHeaderSize) {
        log.log(0, "File lenght error");
        log.log(0,
                "The firmware image %s says its application is %llu bytes long, shorter than its "
                "own %zu-byte header: it is no image for this system; nothing was sent",
                name, static_cast<unsigned long long>(appLength), kImageHeaderSize);
        return false;
    }
    log.log(1, "File lenght ok");
    // Image data of nothing but zeros or erased flash (or none at all) is no application, and its
    // CRC cannot tell: the CRC of zeros is 0, and a blank file's header is as easily made.
    const auto dataAll = [&bytes](uint8_t fill) {
        for (size_t at = kImageHeaderSize; at < bytes.size(); ++at) {
            if (bytes[at] != fill) {
                return false;
            }
        }
        return true;
    };
    if (dataAll(0x00) || dataAll(0xFF)) {
        const bool none = bytes.size() == kImageHeaderSize;
        log.log(0,
                "The firmware image %s holds no application: %s; nothing was sent. Copy the image "
                "again from its source",
                name,
                none            ? "it ends with its header"
                : dataAll(0x00) ? "every byte after its header is 0x00"
                                : "every byte after its header is 0xFF, erased flash");
        return false;
    }
    if (appCrc != computedCrc) {
        log.log(0, "CRC error");
        log.log(0,
                "The firmware image %s is damaged: its CRC is %u, its content gives %u; nothing "
                "was sent. Copy the image again from its source, then run the update again",
                name, appCrc, computedCrc);
        return false;
    }
    log.log(1, "CRC ok");

    const uint32_t total = firmwareTotal(static_cast<uint32_t>(appLength));
    // The last block starts at total; anything past the file is erased flash.
    const size_t programmed = static_cast<size_t>(total) + kFlashBlockSize;
    // What lies past the programmed range is never sent: padding (erased flash, or zeros) may,
    // but data there means the length field does not describe the image, whose CRC covers it,
    // and the device would be given only part of it.
    size_t lastData = 0;
    for (size_t at = programmed; at < bytes.size(); ++at) {
        if (bytes[at] != 0xFF && bytes[at] != 0x00) {
            lastData = at;
        }
    }
    if (lastData != 0) {
        log.log(0,
                "The firmware image %s holds data up to byte %zu, past the %zu bytes its length "
                "field lets the update program: the length field is wrong, or it is no image for "
                "this system; nothing was sent",
                name, lastData, programmed);
        return false;
    }

    image.fileLength = fileLength;
    image.appLength = static_cast<uint32_t>(appLength);
    image.total = total;
    if (bytes.size() < programmed) {
        bytes.resize(programmed, 0xFF);
    }
    image.bytes.swap(bytes);
    return true;
}

}  // namespace srx
