/*
 * Turns a configuration into JSON text and back. Loading goes from the size-limited file read
 * through strict parsing and the check of member names to the conversion. The caller's
 * configuration is assigned only after all of these have succeeded, so a failed load leaves it as
 * it was.
 */
#include "config/ConfigurationFile.h"

#include <cstdint>
#include <exception>

#include "config/ConfigurationKeys.h"
#include "util/JsonText.h"
#include "util/RegularFile.h"

namespace srx {

namespace {

// A configuration of six sensors is a few kilobytes; more is no configuration.
constexpr uint64_t kMaxFileBytes = 1 << 20;

}  // namespace

std::string configurationFileText(const SystemConfiguration& configuration) {
    nlohmann::json object;
    configuration.toJson(object);
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default
    // handler would throw from dump.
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
    // Has to come after the object check: for a value that is no object the search returns false,
    // as if every name were known.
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
    std::string text;
    FileReading reading;
    if (!readRegularFile(path, kMaxFileBytes, text, reading)) {
        why = refusalText(reading, kMaxFileBytes);
        return false;
    }
    return parseConfigurationFile(text, configuration, why);
}

}  // namespace srx
