#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

namespace srx {

// A progress line of a long request whose host asked for them ("progress": true):
// {"cmd":"progress","id":...,"params":{"done":D,"stage":S,"total":T,"unit":U}}, "id" only when
// the request carried one, "total" only when it is known (a log's length is not).
class ProgressMessage {
  public:
    bool writeJson(std::string& text) const;

    std::string stage;  // one of kProgressStages
    int done = 0;
    int total = 0;     // 0: not known
    std::string unit;  // "variables", "sensors", "requests", "records"
    nlohmann::json requestId;
};

// The stages a progress line names, in no particular order (the schema lists the same).
extern const char* const kProgressStages[];
extern const size_t kProgressStageCount;
bool isProgressStage(const std::string& stage);

// Writes the line and a line feed to out, flushes, and logs it.
void writeProgress(const ProgressMessage& message, std::ostream& out);

}  // namespace srx
