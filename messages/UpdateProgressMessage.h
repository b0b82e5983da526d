#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace srx {

// A firmware-update progress line: {"cmd":"firmware_update_progress","params":{...}}, with the
// stage the update is in, so that a host knows what a long wait is.
class UpdateProgressMessage {
  public:
    UpdateProgressMessage(uint32_t done, uint32_t all, std::string at = "writing")
        : transferred(done), total(all), stage(std::move(at)) {}
    virtual ~UpdateProgressMessage() = default;
    virtual bool writeJson(std::string& text);
    virtual bool writeText(std::string& text);

    uint32_t transferred;
    uint32_t total;
    std::string stage;  // "entering bootloader", "erasing", "writing", "restarting",
                        // "restoring defaults", "reading back"
    nlohmann::json requestId;  // the request's "id", written as "id" unless null
};

// The progress callback of a JSON firmware update: one progress line (stage "writing") on the
// program's standard output (the logger's console stream), flushed at once, and logged.
void reportProgress(int transferred, int total);
// The same line for another stage, with the bytes written so far, carrying the request's id
// unless it is null.
void reportProgressStage(const char* stage, int transferred, int total,
                         const nlohmann::json& requestId = nullptr);

}  // namespace srx
