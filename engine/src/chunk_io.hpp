// What the chunked copy and digest loops share: the cancel test, the chunk
// buffer and the feeding of a digest.
#pragma once

#include "tessarel_core.hpp"

#include "digest.hpp"

#include <cstddef>
#include <future>
#include <optional>

namespace tessarel_core::detail {

// Throws Cancelled when a flag is given and set. Called before every read of
// the copy and digest loops.
void check_cancel(const CancelFlag* cancelled);

// A page-aligned buffer of CHUNK bytes, taken from the buffers given back
// before (so a run of small files allocates once), else a fresh one.
class ChunkBuffer {
public:
    ChunkBuffer();
    ~ChunkBuffer();
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    std::byte* data() noexcept { return data_; }
    static constexpr std::size_t size() noexcept { return CHUNK; }

private:
    std::byte* data_;
};

// Lends the buffer each chunk is read into and feeds the chunks to a digest,
// if there is one. With `aside`, each chunk is digested on a helper thread
// while the caller reads (and writes) the next one into a second buffer: on
// two cores a large file is hashed in the time it takes to copy it. Used by
// one thread; the helper works on one chunk at a time, in order.
class DigestFeeder {
public:
    DigestFeeder(Sha256Digest* digest, bool aside) : digest_(digest), aside_(aside && digest != nullptr) {}
    // Waits for the chunk being digested, if any; its failure is dropped.
    ~DigestFeeder();
    DigestFeeder(const DigestFeeder&) = delete;
    DigestFeeder& operator=(const DigestFeeder&) = delete;

    // Where to read the next chunk (CHUNK bytes).
    std::byte* buffer() noexcept { return use_second_ ? second_->data() : first_.data(); }
    // The first `count` bytes of buffer() go to the digest; buffer() may
    // change. Throws what the digest throws (perhaps that of the chunk before).
    void feed(std::size_t count);
    // Waits until every chunk fed is digested; throws what the digest threw.
    void finish();

private:
    Sha256Digest* digest_;
    bool aside_;
    ChunkBuffer first_;
    std::optional<ChunkBuffer> second_;
    bool use_second_ = false;
    std::future<void> pending_;  // after the buffers: waited for before they go
};

}  // namespace tessarel_core::detail
