/*
 * Turns the captured log into bare messages, one per line, cutting at each \n\r and dropping the
 * leading time stamp.
 */
#include "sim/VirtualTime.h"

namespace srx {
namespace sim {

std::string ScopedLogCapture::messages() const {
    const std::string all = stream_.str();
    std::string out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\n\r", pos);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string line = all.substr(pos, end - pos);
        const size_t dash = line.find("] - ");
        if (line.rfind("[Time ", 0) == 0 && dash != std::string::npos) {
            line = line.substr(dash + 4);
        }
        out += line + "\n";
        // Skips both separator bytes; after an unterminated last line this passes the end and
        // stops the loop.
        pos = end + 2;
    }
    return out;
}

}  // namespace sim
}  // namespace srx
