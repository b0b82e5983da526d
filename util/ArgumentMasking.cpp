#include "util/ArgumentMasking.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/Secret.h"

namespace srx {

void maskArguments(int argc, char** argv, const std::vector<bool>& marked) {
    if (argc <= 0 || argv == nullptr) {
        return;
    }
    std::vector<bool> secret(static_cast<size_t>(argc), false);
    bool any = false;
    for (int i = 0; i < argc; ++i) {
        const size_t at = static_cast<size_t>(i);
        // An empty one has nothing to hide, and no room for a mask.
        secret[at] = at < marked.size() && marked[at] && argv[i] != nullptr && argv[i][0] != '\0';
        any = any || secret[at];
    }
    if (!any) {
        return;
    }
    bool contiguous = argv[0] != nullptr;
    for (int i = 0; contiguous && i + 1 < argc; ++i) {
        contiguous = argv[i + 1] != nullptr && argv[i + 1] == argv[i] + std::strlen(argv[i]) + 1;
    }
    if (!contiguous) {
        for (int i = 0; i < argc; ++i) {
            if (secret[static_cast<size_t>(i)]) {
                const size_t length = std::strlen(argv[i]);
                wipeSecret(argv[i], length);
                std::memset(argv[i], '*', std::min<size_t>(length, 8));
            }
        }
        return;
    }
    char* const start = argv[0];
    char* const end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    const size_t area = static_cast<size_t>(end - start);
    // A secret shorter than the mask cannot take it (the area would grow); then every secret is
    // one '*', so that all look alike.
    for (const char* mask : {"********", "*"}) {
        std::string text;
        for (int i = 0; i < argc; ++i) {
            text += secret[static_cast<size_t>(i)] ? mask : argv[i];
            text.push_back('\0');
        }
        if (text.size() > area) {
            continue;
        }
        wipeSecret(start, area);
        std::memcpy(start, text.data(), text.size());
        char* at = start;
        for (int i = 0; i < argc; ++i) {
            argv[i] = at;
            at += std::strlen(at) + 1;
        }
        return;
    }
}

}  // namespace srx
