#include "config/ConfigurationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "config/ConfigurationKeys.h"
#include "util/JsonText.h"

namespace srx {

namespace {

// A configuration of six sensors is a few kilobytes; more is no configuration.
constexpr off_t kMaxFileBytes = 1 << 20;

}  // namespace

std::string configurationFileText(const SystemConfiguration& configuration) {
    nlohmann::json object;
    configuration.toJson(object);
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool parseConfigurationFile(const std::string& text, SystemConfiguration& configuration,
                            std::string& why) {
    nlohmann::json value;
    try {
        value = parseStrictJson(text);
    } catch (const nlohmann::json::parse_error& error) {
        why =
            "it is not well-formed JSON (syntax error at byte " + std::to_string(error.byte) + ")";
        return false;
    } catch (const std::exception& error) {
        why = std::string("it is no configuration: ") + error.what();
        return false;
    }
    if (!value.is_object()) {
        why = "it holds no configuration object";
        return false;
    }
    std::string where;
    if (findUnknownConfigurationMember(value, where)) {
        why = where + " is not a configuration key";
        return false;
    }
    SystemConfiguration read;
    read.fromJson(value);
    configuration = read;
    return true;
}

bool readConfigurationFile(const std::string& path, SystemConfiguration& configuration,
                           std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
        close(fd);
        why = S_ISREG(info.st_mode) ? "it is larger than 1 MiB" : "it is not a regular file";
        return false;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = read(fd, &text[done], text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(done);
    return parseConfigurationFile(text, configuration, why);
}

}  // namespace srx
