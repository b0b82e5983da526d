#include "util/Secret.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace srx {

void wipeSecret(std::string& secret) {
    if (!secret.empty()) {
        OPENSSL_cleanse(&secret[0], secret.size());
    }
    secret.clear();
}

void wipeSecret(void* data, size_t length) {
    if (data != nullptr && length > 0) {
        OPENSSL_cleanse(data, length);
    }
}

void keepSecretsFromDumps() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Where the system dumps even such a process (fs.suid_dumpable 2, for root's eyes), a core
    // limit of 0 still keeps a file of it from being written.
    struct rlimit none {};
    if (getrlimit(RLIMIT_CORE, &none) == 0) {
        none.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &none);
    }
}

}  // namespace srx
