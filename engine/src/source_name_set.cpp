/*
 * Stores each source folder's file names in their compared form, packed into large blocks as a
 * length prefix of 7 bits per byte followed by the bytes, and indexed per folder key by a record
 * of start block, offset and count. begin_folder makes a folder current and add appends to it, so
 * names must be added right after their folder is begun. lookup later rebuilds one folder's names,
 * plus those of any other folder with the same key, into a FolderNames open-addressing table that
 * the caller reuses from folder to folder.
 */
#include "source_name_set.hpp"

#include "name_case.hpp"
#include "tessarel_core.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace tessarel_core::detail {

namespace {

constexpr std::size_t BLOCK_SIZE = 1 << 20;

// The form in which names are stored and compared: letter case is ignored
// on Windows, as RelPathSet does, and wherever the destination ignores it.
std::string_view folded(std::string_view name, std::string& scratch, bool fold) {
    return fold ? fold_case(name, scratch) : case_folded(name, scratch);
}

// Bytes the length prefix takes: 127 needs 1, and 300 needs 2 because 300 >> 7 is 2.
std::size_t length_bytes(std::size_t length) {
    std::size_t bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

}  // namespace

// ------------------------------------------------------------ FolderNames

void FolderNames::reset(std::size_t count) {
    names_.clear();
    names_.reserve(count);
    // Twice the count, rounded up to a power of two, keeps the table at most half full, so each
    // probe run ends at an empty slot. For example, 5 names give 16 slots and a mask of 15, and 0
    // names give 8 slots.
    std::size_t slots = std::bit_ceil(std::max<std::size_t>(8, count * 2));
    slots_.assign(slots, 0);
    mask_ = slots - 1;
}

// Linear probing. A name already present is not stored again, so a folder key that shares names
// across its folders keeps one entry for each name.
void FolderNames::insert(std::string_view name) {
    std::size_t slot = std::hash<std::string_view>{}(name)&mask_;
    while (slots_[slot] != 0) {
        if (names_[slots_[slot] - 1] == name) return;
        slot = (slot + 1) & mask_;
    }
    names_.push_back(name);
    // Stores the index plus one, so that 0 can mean an empty slot.
    slots_[slot] = static_cast<std::uint32_t>(names_.size());
}

bool FolderNames::contains(std::string_view name) const {
    // A table that was never reset has no slots and holds nothing.
    if (slots_.empty()) return false;
    // Stored names are already in compared form, so the queried name is folded the same way before
    // hashing.
    std::string_view key = folded(name, folded_, fold_);
    std::size_t slot = std::hash<std::string_view>{}(key)&mask_;
    while (slots_[slot] != 0) {
        if (names_[slots_[slot] - 1] == key) return true;
        slot = (slot + 1) & mask_;
    }
    return false;
}

// ---------------------------------------------------------- SourceNameSet

void SourceNameSet::begin_folder(const std::string& key) {
    // The folder's names will start where the last block ends.
    Folder start;
    if (!blocks_.empty()) {
        start.block = static_cast<std::uint32_t>(blocks_.size() - 1);
        start.offset = static_cast<std::uint32_t>(blocks_.back().used);
    }
    auto [found, added] = folders_.try_emplace(key, start);
    if (added) {
        // Pointers to unordered_map values stay valid when the map rehashes, so current_ survives
        // later calls to begin_folder.
        current_ = &found->second;
    } else {
        // Another folder of this key was recorded already: keep its names.
        std::vector<Folder>& more = more_folders_[key];
        more.push_back(start);
        current_ = &more.back();
    }
}

void SourceNameSet::add(std::string_view name) {
    // After mark_unlisted there is no current folder, so that folder's names are dropped, as are
    // empty names.
    if (current_ == nullptr || name.empty()) return;
    std::string_view key = folded(name, folded_, fold_);
    std::size_t needed = length_bytes(key.size()) + key.size();
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < needed) {
        Block block;
        // A name longer than a block gets a block of its own, so a name always fits within a
        // single block.
        block.size = std::max(BLOCK_SIZE, needed);
        block.data.reset(new char[block.size]);
        blocks_.push_back(std::move(block));
        // A folder whose names began at the very end of the previous block
        // (or before any block) starts in the new one.
        if (current_->count == 0) {
            current_->block = static_cast<std::uint32_t>(blocks_.size() - 1);
            current_->offset = 0;
        }
    }
    Block& block = blocks_.back();
    char* out = block.data.get() + block.used;
    std::size_t length = key.size();
    // Writes the low 7 bits first, with the high bit marking that another byte follows. For 300
    // this gives 0xAC then 0x02.
    while (length >= 0x80) {
        *out++ = static_cast<char>(0x80 | (length & 0x7f));
        length >>= 7;
    }
    *out++ = static_cast<char>(length);
    std::memcpy(out, key.data(), key.size());
    block.used += needed;
    ++current_->count;
    ++name_count_;
}

void SourceNameSet::mark_unlisted(const std::string& key) {
    unlisted_.insert(key);
    current_ = nullptr;
}

void SourceNameSet::protect(const std::string& key) { unlisted_.insert(key); }

SourceNameSet::Coverage SourceNameSet::lookup(const std::string& key, FolderNames& names) const {
    // A failed listing overrides any listed folder that has the same key.
    if (!unlisted_.empty() && unlisted_.count(key) != 0) return Coverage::unlisted;
    auto found = folders_.find(key);
    if (found == folders_.end()) return Coverage::absent;
    const auto more = more_folders_.empty() ? more_folders_.end() : more_folders_.find(key);
    // The total across all folders of the key sizes the table before any name is loaded.
    std::uint64_t count = found->second.count;
    if (more != more_folders_.end()) {
        for (const Folder& folder : more->second) count += folder.count;
    }
    names.reset(count);
    names.fold_ = fold_;
    load(found->second, names);
    if (more != more_folders_.end()) {
        for (const Folder& folder : more->second) load(folder, names);
    }
    return Coverage::listed;
}

void SourceNameSet::load(const Folder& folder, FolderNames& names) const {
    std::size_t block = folder.block;
    std::size_t offset = folder.offset;
    for (std::uint64_t i = 0; i < folder.count; ++i) {
        // A name never straddles two blocks: the names of a folder go on in
        // the next block where the previous one had no room left.
        if (offset >= blocks_[block].used) {
            ++block;
            offset = 0;
        }
        const auto* in = reinterpret_cast<const unsigned char*>(blocks_[block].data.get() + offset);
        std::size_t length = 0;
        std::size_t shift = 0;
        std::size_t header = 0;
        for (;;) {
            unsigned char byte = in[header++];
            // Reassembles the length from 7-bit groups, least significant first. For example, 0xAC
            // then 0x02 gives 44 + (2 << 7), which is 300.
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) break;
            shift += 7;
        }
        names.insert(std::string_view(reinterpret_cast<const char*>(in + header), length));
        offset += header + length;
    }
}

std::size_t SourceNameSet::memory_bytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(Block);
    for (const Block& block : blocks_) bytes += block.size;
    // Four pointers per entry stand for the map node's overhead, which is an estimate rather than
    // a measured size.
    for (const auto& [key, folder] : folders_) bytes += key.capacity() + sizeof(folder) + 4 * sizeof(void*);
    bytes += folders_.bucket_count() * sizeof(void*);
    for (const std::string& key : unlisted_) bytes += key.capacity() + 4 * sizeof(void*);
    for (const auto& [key, more] : more_folders_) bytes += key.capacity() + more.capacity() * sizeof(Folder);
    return bytes;
}

}  // namespace tessarel_core::detail
