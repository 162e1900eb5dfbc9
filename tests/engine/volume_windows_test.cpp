// The volume queries on Windows, on the system drive and on folders of it.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"
#include "tessarel_volume.hpp"

#include "windows_fixture.hpp"

#include <windows.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace tessarel_core;
using windows_fixture::TempFolder;

namespace {

// True when a kind is one of the three named kinds or the kind of any entry of DRIVE_TYPES, so the
// test accepts whatever kind the library can give without fixing which one this machine reports.
bool is_known_kind(const std::string& kind) {
    if (kind == UNKNOWN_DRIVE_KIND || kind == USB_DISK_KIND || kind == MEMORY_CARD_KIND) return true;
    return std::any_of(std::begin(DRIVE_TYPES), std::end(DRIVE_TYPES),
                       [&](const DriveTypeKind& entry) { return entry.kind == kind; });
}

}  // namespace

// The system drive's record must give its root and path as "C:\", a nonzero size with no more free
// space than that, a known kind, a local volume and a file system name; its disks, model and kind
// are then checked against the same device queries made here.
TEST(WindowsVolumeInfo, SystemDriveHasItsRootAKindAndSizes) {
    const auto info = volume_info("C:\\");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->root, "C:\\");
    EXPECT_EQ(info->path, "C:\\");
    EXPECT_GT(info->total, 0u);
    EXPECT_LE(info->free, info->total);
    EXPECT_TRUE(is_known_kind(info->kind)) << info->kind;
    EXPECT_FALSE(info->network);
    EXPECT_FALSE(info->filesystem.empty());

    // The record holds what the two device queries answer, asked here
    // directly. Wine maps C: to a folder of the Linux file system: its volume
    // device lists no disk extent and describes no vendor or product, so the
    // record has no disk numbers and no model there.
    std::set<std::uint32_t> disks;
    DeviceDescriptor device_descriptor;
    wchar_t volume_name[64];
    // The volume name ends with a backslash, which names the volume's root folder; stripping it
    // opens the volume device itself, which the two queries are made on.
    if (GetVolumeNameForVolumeMountPointW(L"C:\\", volume_name, 64)) {
        std::wstring device = volume_name;
        while (!device.empty() && device.back() == L'\\') device.pop_back();
        const HANDLE handle =
            CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // The buffers take the library's own sizes, so the decode functions read answers of
            // the length they expect; the 12-byte query input stays all zero.
            std::vector<unsigned char> extents(DISK_EXTENTS_BUFFER_SIZE);
            std::vector<unsigned char> query(12);
            std::vector<unsigned char> descriptor(DEVICE_DESCRIPTOR_BUFFER_SIZE);
            DWORD returned = 0;
            // If this query fails, disks stays empty, and the record's disks must then be empty
            // too.
            if (DeviceIoControl(handle, 0x560000, nullptr, 0, extents.data(), DISK_EXTENTS_BUFFER_SIZE, &returned,
                                nullptr))
                disks = decode_disk_extents(extents);
            // If this query fails, the default descriptor stays, with an empty model and its
            // default bus, and that bus feeds volume_kind below.
            if (DeviceIoControl(handle, 0x2D1400, query.data(), 12, descriptor.data(), DEVICE_DESCRIPTOR_BUFFER_SIZE,
                                &returned, nullptr))
                device_descriptor = decode_device_descriptor(descriptor);
            CloseHandle(handle);
        }
    }
    if (disks.empty()) std::cout << "[ NOTE     ] the system tells no disk of C: here (Wine): no disk numbers\n";
    if (device_descriptor.model.empty()) std::cout << "[ NOTE     ] the system tells no model of C: here (Wine)\n";
    EXPECT_EQ(info->disks, disks);
    EXPECT_EQ(info->model, device_descriptor.model);
    // The kind must be exactly what volume_kind derives from the drive type and the descriptor's
    // bus.
    EXPECT_EQ(info->kind, volume_kind(static_cast<int>(GetDriveTypeW(L"C:\\")), device_descriptor.bus));

    const std::string description = describe_volume(info);
    // rfind from position 0 matches only at the start, so this checks the description's prefix.
    EXPECT_EQ(description.rfind("Disque : C: — ", 0), 0u) << description;
    EXPECT_NE(description.find(info->kind), std::string::npos) << description;
    EXPECT_NE(description.find(", dont "), std::string::npos) << description;
}

// Assumes the temporary folder is on the system drive, since its record is compared with that of
// "c:\", given in lower case.
TEST(WindowsVolumeInfo, FoldersOfOneDriveShareItsRootAndDisk) {
    TempFolder temp;
    const auto folder = volume_info(temp.path());
    // Three folders below the temporary one that are never created, the last with a non-ASCII
    // name, so volume_info must walk back to a folder that exists.
    const auto missing = volume_info(temp / "pas" / "encore" / windows_fixture::u8("là"));
    const auto drive = volume_info("c:\\");
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(missing.has_value());
    ASSERT_TRUE(drive.has_value());
    // The record of a missing path carries its nearest existing ancestor as its path: here the
    // temporary folder.
    EXPECT_EQ(missing->path, disp(temp.path()));
    EXPECT_EQ(folder->root, missing->root);
    EXPECT_TRUE(same_physical_disk(folder, drive)) << folder->root << " / " << drive->root;
    EXPECT_EQ(folder->total, drive->total);
}

TEST(WindowsVolumeInfo, AbsentDriveGivesNoValue) {
    char letter = 0;
    // Scans from Y down to E and stops at the first letter whose root the system reports as having
    // no root directory; A to D are never tried.
    for (char candidate = 'Y'; candidate > 'D' && letter == 0; --candidate) {
        const std::wstring root = {static_cast<wchar_t>(candidate), L':', L'\\'};
        if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) letter = candidate;
    }
    ASSERT_NE(letter, 0) << "every drive letter from E to Y is in use";
    // A path below an unused letter gives no record, and describe_volume turns that absence into
    // its fixed sentence.
    EXPECT_FALSE(volume_info(std::string(1, letter) + ":\\Sauvegardes").has_value());
    EXPECT_EQ(describe_volume(std::nullopt), "Disque : informations indisponibles.");
}

// Windows compares mount-point folders without regard to letter case, for
// every letter: roots that differ only so are one volume, even when no disk
// number is known (Wine, network-less virtual drives).
TEST(WindowsSamePhysicalDisk, RootsIgnoreLetterCaseOfEveryLetter) {
    // A record with only its root set: with no disk numbers known, same_physical_disk can decide
    // from the roots alone.
    const auto root = [](const char* text) {
        VolumeInfo info;
        info.root = text;
        return std::optional<VolumeInfo>(info);
    };
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"D:\\Été\\", "d:\\ÉTÉ\\", true},       {"D:\\ŒUVRES\\", "d:\\œuvres\\", true},
        {"D:\\Ÿ\\", "d:\\ÿ\\", true},           {"M:\\ΑΘΗΝΑ\\", "m:\\αθηνα\\", true},
        {"M:\\МОСКВА\\", "m:\\москва\\", true}, {"M:\\ŒUVRES\\", "M:\\ŒUVRES2\\", false},
    };
    // Each pair is checked in both orders, so the comparison must be symmetric; the last pair
    // differs by more than letter case and must not match.
    for (const Case& c : cases) {
        EXPECT_EQ(same_physical_disk(root(c.first), root(c.second)), c.same) << c.first << " / " << c.second;
        EXPECT_EQ(same_physical_disk(root(c.second), root(c.first)), c.same) << c.second << " / " << c.first;
    }
}
