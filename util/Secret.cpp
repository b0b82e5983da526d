/*
 * Overwrites go through OPENSSL_cleanse, which the optimizer keeps; the string form cleanses
 * before clear(), because clear() alone leaves the bytes in the buffer.
 */
#include "util/Secret.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>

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
}

}  // namespace srx
