// What the chunked copy and digest loops share: the cancel test and the chunk
// buffer.
#pragma once

#include "tessarel_core.hpp"

#include <cstddef>

namespace tessarel_core::detail {

// Throws Cancelled when a flag is given and set. Called before every read of
// the copy and digest loops.
void check_cancel(const CancelFlag* cancelled);

// A page-aligned buffer of CHUNK bytes. The thread's cached buffer is lent
// when free (so a run of small files allocates once), else a fresh one.
class ChunkBuffer {
public:
    ChunkBuffer();
    ~ChunkBuffer();
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    std::byte* data() noexcept { return data_; }
    static constexpr std::size_t size() noexcept { return CHUNK; }

private:
    std::byte* data_ = nullptr;
    bool cached_ = false;
};

}  // namespace tessarel_core::detail
