#pragma once

#include <cstdint>
#include <string>

namespace srx {

// A firmware-update progress line: {"cmd":"firmware_update_progress","params":{...}}.
class UpdateProgressMessage {
  public:
    UpdateProgressMessage(uint32_t done, uint32_t all) : transferred(done), total(all) {}
    virtual ~UpdateProgressMessage() = default;
    virtual bool writeJson(std::string& text);
    virtual bool writeText(std::string& text);

    uint32_t transferred;
    uint32_t total;
};

// The progress callback of a JSON firmware update: one progress line on the program's standard
// output (the logger's console stream), flushed at once, and logged.
void reportProgress(int transferred, int total);

}  // namespace srx
