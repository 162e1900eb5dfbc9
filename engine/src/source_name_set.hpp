// The names of the source files, kept folder by folder for the mirror walk
// of the destination: a destination file is listed for deletion only when
// its source folder was listed and holds no file of that name.
//
// Compact: per file only its name and a length byte or two, packed in large
// blocks; per folder one small record. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessarel_core::detail {

// The file names of one source folder, as a hash set, rebuilt for each
// destination folder walked. Reusing one table reuses its buffers.
class FolderNames {
public:
    // True when the folder holds a file of this name, under the case rule
    // of the set it came from.
    bool contains(std::string_view name) const;

private:
    friend class SourceNameSet;
    bool fold_ = false;
    void reset(std::size_t count);
    void insert(std::string_view folded);

    std::vector<std::string_view> names_;
    std::vector<std::uint32_t> slots_;  // 0: empty, else index + 1 in names_
    std::size_t mask_ = 0;
    mutable std::string folded_;
};

class SourceNameSet {
public:
    // Names compare under the platform's case rule, or, with `fold`, without
    // regard to letter case whatever the platform (a destination that folds
    // it): keys given to the set must then be folded too. Set before any
    // name is added.
    void set_fold_case(bool fold) noexcept { fold_ = fold; }
    bool folds_case() const noexcept { return fold_; }

    // What the source walk learnt of a folder.
    enum class Coverage {
        listed,    // listed: its file names are known
        unlisted,  // its listing failed: what it holds is unknown
        absent,    // not entered: no such folder, or a link to one
    };

    // Starts the record of a source folder that was just listed; `key` is
    // RelPathSet::key_of of its relative path. The names added next belong
    // to it. Two folders of one key (names that differ only in letter case,
    // in a case-sensitive Windows folder) share one record holding the
    // names of both.
    void begin_folder(const std::string& key);
    // Registers a file entry of the folder begun last.
    void add(std::string_view name);
    // Records a source folder whose listing failed.
    void mark_unlisted(const std::string& key);
    // Records a source path whose content is unknown but must be kept, such
    // as a link to a folder that was not entered: the destination folder of
    // that path counts as unlisted. The folder begun last stays current.
    void protect(const std::string& key);
    // True when the source has a folder `key`, listed or not.
    bool has_folder(const std::string& key) const { return folders_.count(key) != 0 || unlisted_.count(key) != 0; }

    // What the source says of folder `key`; for a listed folder, loads
    // `names` with its file names. A key with a folder whose listing failed
    // is unlisted, even when another folder of that key was listed.
    Coverage lookup(const std::string& key, FolderNames& names) const;

    // Bytes held, roughly, for the benchmarks.
    std::size_t memory_bytes() const;
    std::size_t name_count() const noexcept { return name_count_; }

private:
    struct Folder {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint64_t count = 0;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    void load(const Folder& folder, FolderNames& names) const;

    std::vector<Block> blocks_;
    std::unordered_map<std::string, Folder> folders_;
    // The names of the second and later folders of a key, rare enough to
    // cost nothing in the common case.
    std::unordered_map<std::string, std::vector<Folder>> more_folders_;
    std::unordered_set<std::string> unlisted_;
    Folder* current_ = nullptr;
    std::size_t name_count_ = 0;
    bool fold_ = false;
    std::string folded_;
};

}  // namespace tessarel_core::detail
