#pragma once

// Signatures made by the openssl command rather than by the program, so that a test proves
// the program verifies what another implementation signs: an Ed25519 key pair made at run
// time (no private key lives in the tree) and HMAC-SHA256 with a test key. Both give the
// text after the prefix in unpadded base64url, encoded by openssl and tr as well.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/testing/temp_dir.hpp"

namespace vantor::updater::testing {

inline std::string run_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

class OpensslSigner {
public:
    OpensslSigner() {
        run_output("openssl genpkey -algorithm ed25519 -out " + file("key.pem") + " 2>/dev/null");
        // The raw key is the last 32 bytes of the DER public key.
        public_key_ = run_output("openssl pkey -in " + file("key.pem") + " -pubout -outform DER 2>/dev/null | tail -c 32" +
                                 to_base64url);
    }

    // "ed25519:" + the signature of `bytes`.
    std::string ed25519(std::string_view bytes) const {
        write_message(bytes);
        return "ed25519:" + run_output("openssl pkeyutl -sign -rawin -inkey " + file("key.pem") + " -in " +
                                       file("message.bin") + " 2>/dev/null" + to_base64url);
    }

    // "dev-hmac-sha256:" + the HMAC of `bytes` under `key` (letters and digits only).
    std::string hmac(std::string_view bytes, const std::string& key) const {
        write_message(bytes);
        return "dev-hmac-sha256:" + run_output("openssl dgst -sha256 -binary -mac HMAC -macopt key:" + key + " " +
                                               file("message.bin") + to_base64url);
    }

    const std::string& public_key() const { return public_key_; }

private:
    inline static const std::string to_base64url = " | openssl base64 -A | tr '+/' '-_' | tr -d '=\\n'";

    std::string file(std::string_view name) const { return (dir_.path() / name).string(); }
    void write_message(std::string_view bytes) const {
        platform::testing::write_file(dir_.path() / "message.bin", std::string(bytes));
    }

    platform::testing::TempDir dir_;
    std::string public_key_;
};

}  // namespace vantor::updater::testing
