// SHA-256 from the system's cryptography (CNG, BCrypt), which uses the
// processor's SHA instructions where it has them.
#include "digest.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tessarel_core::detail {

namespace {

constexpr std::size_t DIGEST_SIZE = 32;

[[noreturn]] void library_failure() { throw std::runtime_error("SHA-256 : échec de la bibliothèque de chiffrement"); }

// The algorithm provider, opened once for the whole process (it is
// thread-safe) and never closed: opening one costs more than hashing a small
// file. Null when the system refused it.
struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    DWORD object_size = 0;
};

const Provider& provider() {
    static const Provider instance = [] {
        Provider opened;
        if (BCryptOpenAlgorithmProvider(&opened.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return Provider{};
        ULONG written = 0;
        if (BCryptGetProperty(opened.handle, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&opened.object_size),
                              sizeof opened.object_size, &written, 0) < 0) {
            BCryptCloseAlgorithmProvider(opened.handle, 0);
            return Provider{};
        }
        return opened;
    }();
    return instance;
}

}  // namespace

struct Sha256Digest::State {
    std::vector<UCHAR> object;  // the hash's working memory, owned by us
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
    }
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {
    const Provider& algorithm = provider();
    if (algorithm.handle == nullptr) library_failure();
    state_->object.resize(algorithm.object_size);
    if (BCryptCreateHash(algorithm.handle, &state_->hash, state_->object.data(),
                         static_cast<ULONG>(state_->object.size()), nullptr, 0, 0) < 0) {
        state_->hash = nullptr;
        library_failure();
    }
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;

void Sha256Digest::update(const void* data, std::size_t size) {
    // BCryptHashData takes a 32-bit length and a non-const pointer it does not write through.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size != 0) {
        const auto piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (BCryptHashData(state_->hash, bytes, piece, 0) < 0) library_failure();
        bytes += piece;
        size -= piece;
    }
}

std::string Sha256Digest::hex_digest() {
    UCHAR bytes[DIGEST_SIZE];
    if (BCryptFinishHash(state_->hash, bytes, DIGEST_SIZE, 0) < 0) library_failure();
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * DIGEST_SIZE);
    for (UCHAR byte : bytes) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0f]);
    }
    return text;
}

}  // namespace tessarel_core::detail
