// SHA-256 with OpenSSL's EVP interface, which uses the processor's SHA
// instructions where it has them.
#include "digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace tessarel_core::detail {

namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a
// small file.
const EVP_MD* sha256_method() {
    // Fetched on first use under the thread-safe static initialisation and never freed, so every
    // digest of the process shares one method object.
    static const EVP_MD* method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        // When the fetch finds nothing, the library's built-in SHA-256 method is used instead.
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return method;
}

[[noreturn]] void library_failure() { throw std::runtime_error("SHA-256 : échec de la bibliothèque de chiffrement"); }

}  // namespace

struct Sha256Digest::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {
    // If the context cannot be made or initialised, the throw still destroys `state_`, and State's
    // destructor frees whatever context was made.
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, sha256_method(), nullptr) != 1)
        library_failure();
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;

void Sha256Digest::update(const void* data, std::size_t size) {
    // A zero size never reaches OpenSSL, so an empty buffer may come with a null pointer.
    if (size != 0 && EVP_DigestUpdate(state_->context, data, size) != 1) library_failure();
}

std::string Sha256Digest::hex_digest() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, bytes, &length) != 1) library_failure();
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    // Each byte becomes two lowercase digits, high half first: 0xa7 gives "a7", so SHA-256's 32
    // bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(DIGITS[bytes[i] >> 4]);
        text.push_back(DIGITS[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace tessarel_core::detail
