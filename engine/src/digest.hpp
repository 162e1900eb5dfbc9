// Incremental SHA-256 (FIPS 180-4) for the copy and the verification.
// sha256_openssl.cpp implements it with OpenSSL's EVP interface; a Windows
// implementation can use BCrypt (BCryptCreateHash, BCryptHashData,
// BCryptFinishHash) behind the same class.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tessarel_core::detail {

// One digest in progress; used by one thread at a time. Move-only.
class Sha256Digest {
public:
    // Throws std::runtime_error when the crypto library cannot start a digest.
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(Sha256Digest&&) noexcept;
    Sha256Digest& operator=(Sha256Digest&&) noexcept;
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    // Feeds bytes; throws std::runtime_error on a library failure.
    void update(const void* data, std::size_t size);
    // Ends the digest: 64 lower-case hexadecimal digits. The object takes no
    // more bytes afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tessarel_core::detail
