// The destination's lock on real folders: one run per destination, side by
// side for two destinations, the holder named in the refusal, the file gone
// with the run.

#include "destination_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace fs = std::filesystem;
using tessarel_backup::DestinationLock;
using tessarel_backup::LOCK_FILE_NAME;
using tessarel_backup::LockHolder;
using tessarel_backup::LockRefused;

namespace {

// Each test gets a fresh random-named root holding two empty destinations, "one" and "two". The
// whole root is removed afterwards, with removal errors ignored.
class DestinationLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tessarel-lock-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "one");
        fs::create_directories(root / "two");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

// Inside the block, the first lock is held. A second acquire on the same folder throws LockRefused
// naming the first holder. A lock on "two" is still granted beside it. Leaving the block releases
// both and removes their files.
TEST_F(DestinationLockTest, ASecondRunOnTheSameDestinationIsRefusedAndNamesTheFirst) {
    const fs::path destination = root / "one";
    {
        DestinationLock first = DestinationLock::acquire(destination, "KVO Tessarel");
        EXPECT_TRUE(fs::is_regular_file(destination / std::string(LOCK_FILE_NAME)));
        try {
            DestinationLock second = DestinationLock::acquire(destination, "tessarel (ligne de commande)");
            FAIL() << "a second lock was granted";
        } catch (const LockRefused& refused) {
            EXPECT_EQ(refused.holder().program, "KVO Tessarel");
            // Both attempts come from this one process, so the refused holder's machine and
            // process equal the current ones.
            EXPECT_EQ(refused.holder().machine, tessarel_backup::detail::machine_name());
            EXPECT_EQ(refused.holder().process, tessarel_backup::detail::process_number());
            EXPECT_FALSE(refused.holder().started.empty());
            const std::string text = refused.what();
            EXPECT_NE(text.find("Une autre sauvegarde est en cours vers cette destination (KVO Tessarel sur "),
                      std::string::npos)
                << text;
        }
        // Another destination goes on beside it.
        DestinationLock other = DestinationLock::acquire(root / "two", "KVO Tessarel");
    }
    // Released with the run: the file is gone and the next run takes it.
    EXPECT_FALSE(fs::exists(destination / std::string(LOCK_FILE_NAME)));
    EXPECT_FALSE(fs::exists(root / "two" / std::string(LOCK_FILE_NAME)));
    // A new acquire after the release succeeds, so nothing of the first lock outlived it.
    DestinationLock again = DestinationLock::acquire(destination, "KVO Tessarel");
}

// A file left with another holder's lines does not refuse the run. acquire rewrites it with the
// new holder and removes it on release.
TEST_F(DestinationLockTest, ALockFileLeftBehindWithoutItsHolderDoesNotBlock) {
    // What a killed run leaves: the file, with a holder's lines, and no lock.
    const fs::path destination = root / "one";
    std::ofstream(destination / std::string(LOCK_FILE_NAME))
        << "programme: KVO Tessarel\nmachine: ailleurs\nprocessus: 4242\ndébut: 2026-01-01 10:00:00\n";
    {
        DestinationLock lock = DestinationLock::acquire(destination, "tessarel (ligne de commande)");
        std::ifstream in(destination / std::string(LOCK_FILE_NAME));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(tessarel_backup::detail::parse_lock_file(text).program, "tessarel (ligne de commande)") << text;
    }
    EXPECT_FALSE(fs::exists(destination / std::string(LOCK_FILE_NAME)));
}

// A missing destination throws filesystem_error rather than LockRefused, and acquire does not
// create the folder.
TEST_F(DestinationLockTest, AMissingDestinationIsAnErrorNotARefusal) {
    EXPECT_THROW(DestinationLock::acquire(root / "absent", "KVO Tessarel"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(root / "absent"));
}

// lock_file_text and parse_lock_file carry all four fields through unchanged. A damaged text gives
// empty fields, and the refusal text then names a generic other backup instead of a holder.
TEST(DestinationLockText, HolderLinesRoundTripAndDamagedOnesGiveEmptyFields) {
    const LockHolder holder{"KVO Tessarel", "poste-1", 1234, "2026-12-16 14:05:09"};
    const LockHolder back = tessarel_backup::detail::parse_lock_file(tessarel_backup::detail::lock_file_text(holder));
    EXPECT_EQ(back.program, holder.program);
    EXPECT_EQ(back.machine, holder.machine);
    EXPECT_EQ(back.process, holder.process);
    EXPECT_EQ(back.started, holder.started);

    // "processus: abc" is not a number, so process stays 0. "machine:" with nothing after it gives
    // an empty machine. Lines without a key are passed over without throwing.
    const LockHolder damaged = tessarel_backup::detail::parse_lock_file("processus: abc\r\nmachine:\n\x01\xff");
    EXPECT_EQ(damaged.process, 0);
    EXPECT_EQ(damaged.machine, "");
    EXPECT_EQ(tessarel_backup::lock_refused_text(damaged),
              "Une autre sauvegarde est en cours vers cette destination (une autre sauvegarde). Attendez qu’elle se "
              "termine, puis relancez l’archivage.");
    EXPECT_EQ(tessarel_backup::lock_refused_text(holder),
              "Une autre sauvegarde est en cours vers cette destination (KVO Tessarel sur poste-1, processus 1234, "
              "depuis le 2026-12-16 14:05:09). Attendez qu’elle se termine, puis relancez l’archivage.");
}

}  // namespace
