// Plain rules of the online services, free of widgets and of the network:
// the publisher's constants, the splitting of a web address, which addresses
// may be opened or downloaded from, the version comparison, the update
// manifest and the installer's file name. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Build settings, set by the publisher (see app/CMakeLists.txt).
#ifdef TESSAREL_PUBLISHER_SITE
inline constexpr std::string_view PUBLISHER_SITE = TESSAREL_PUBLISHER_SITE;
#else
inline constexpr std::string_view PUBLISHER_SITE = "morvane.example";
#endif
#ifdef TESSAREL_PUBLISHER_PAGE_URL
inline constexpr std::string_view PUBLISHER_PAGE_URL = TESSAREL_PUBLISHER_PAGE_URL;
#else
inline constexpr std::string_view PUBLISHER_PAGE_URL = "https://www.morvane.example/";
#endif
// Comma-separated host names, compared as whole, lower-case texts.
#ifdef TESSAREL_OFFICIAL_DOWNLOAD_HOSTS
inline constexpr std::string_view OFFICIAL_DOWNLOAD_HOSTS_TEXT = TESSAREL_OFFICIAL_DOWNLOAD_HOSTS;
#else
inline constexpr std::string_view OFFICIAL_DOWNLOAD_HOSTS_TEXT = "morvane.example,www.morvane.example";
#endif
// Comma-separated host names, compared exactly (same case).
#ifdef TESSAREL_FEEDBACK_FORM_HOSTS
inline constexpr std::string_view FEEDBACK_FORM_HOSTS_TEXT = TESSAREL_FEEDBACK_FORM_HOSTS;
#else
inline constexpr std::string_view FEEDBACK_FORM_HOSTS_TEXT = "docs.google.com,forms.gle";
#endif

QStringList official_download_hosts();
QStringList feedback_form_hosts();

// The largest manifest read, in bytes; what follows is not read.
inline constexpr qsizetype MANIFEST_MAX_BYTES = 32768;
// The installer is read, written and digested in chunks of this size.
inline constexpr qsizetype DOWNLOAD_CHUNK_BYTES = 1048576;
// The most an installer's download may bring when the manifest announces no
// size (512 MiB, far above the installer's few MiB); a download that would
// pass its limit is stopped there.
inline constexpr qint64 DOWNLOAD_MAX_BYTES = qint64{512} * 1048576;
// How many times a download whose connection closed before the end of the
// body is taken up again where it stopped (an HTTP Range request).
inline constexpr int DOWNLOAD_RESUMES = 3;
// The five switches of a silent installation, in their order.
inline constexpr std::string_view INSTALLER_ARGUMENTS[] = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                           "/CLOSEAPPLICATIONS", "/relaunch=1"};

// "KVO-Tessarel-Updater/" followed by APP_VERSION.
QString user_agent();

// True only in the packaged Windows executable, whose main() says so with
// mark_packaged_executable (KVO_Tessarel built with TESSAREL_PACKAGED on
// Windows); every other program is a development run.
bool is_packaged_executable() noexcept;
// Called by the packaged executable's main() before anything else runs.
void mark_packaged_executable() noexcept;

// A web address split by the generic syntax, like the usual "urlsplit":
// scheme (lower-cased), the network location exactly as written (user
// information and port included), the path, the query and the fragment.
struct AddressParts {
    QString scheme;
    QString netloc;
    QString path;
    QString query;
    QString fragment;
};
// No value for an address the syntax rejects: white space or control
// characters anywhere (never silently dropped), or an unclosed "[" in the
// network location.
std::optional<AddressParts> split_address(const QString& address);

// An installer address: https (any case), network location lower-cased equal
// to one of OFFICIAL_DOWNLOAD_HOSTS (so a port or user information fails),
// path lower-cased ending in ".exe". The query and fragment play no role.
bool is_official_download_address(const QString& address);
// A feedback-form address: https (any case) and a network location equal,
// same case, to one of FEEDBACK_FORM_HOSTS.
bool is_feedback_form_address(const QString& address);

// Every maximal run of ASCII digits, as a number, in order. A run too long
// for 64 bits counts as the largest 64-bit number.
using VersionKey = std::vector<std::uint64_t>;
VersionKey version_key(const QString& version);
// The text form of any JSON value: a text as itself, anything else as its
// JSON text (0.9 gives "0.9").
QString json_text_form(const nlohmann::json& value);
VersionKey version_key(const nlohmann::json& value);
// A version as releases are ordered: the numbers before the first word
// (a word before any number, such as "V", is a prefix and plays no role),
// the stage that word names, and the numbers after it. Numbers compare part
// by part, a missing part counting as 0 (so 0.8.0 Beta equals 0.8 Beta);
// stages compare alpha < beta < rc < a release with no word, and a word
// none of these counts below alpha.
struct ReleaseOrder {
    VersionKey numbers;
    int stage = 0;
    VersionKey stage_numbers;
};
ReleaseOrder release_order(const QString& version);
// -1, 0 or 1 as a is older than, equal to or newer than b.
int compare_releases(const ReleaseOrder& a, const ReleaseOrder& b);
// True when latest is newer than APP_VERSION by both rules: its key is
// greater (element by element, a key that begins the other being the
// smaller) and its release order is greater. Whatever is not newer is
// never offered.
bool is_newer_version(const QString& latest);

// True for exactly 64 characters among 0-9 and a-f.
bool is_sha256_hex(const QString& text);

// The fields of an update manifest that the program uses.
struct Manifest {
    QString version;                      // text form of "version"
    std::optional<QString> download_url;  // "" when absent; no value when not a JSON text
    QString sha256;                       // text form of "sha256", trimmed and lower-cased; "" when absent
    std::optional<qint64> size;           // "size", the installer's bytes: a whole number above 0, else no value
};
// The manifest in bytes (already cut to MANIFEST_MAX_BYTES): UTF-8 with or
// without a byte-order mark, one JSON object holding "version" as a text, a
// number, a boolean or null, arrays and objects nested at most JSON_MAX_DEPTH
// deep. No value otherwise. Never throws.
std::optional<Manifest> parse_manifest(const QByteArray& bytes);

// The most the installer's download may bring: the announced size, kept
// within DOWNLOAD_MAX_BYTES, or DOWNLOAD_MAX_BYTES when none was announced.
qint64 download_size_limit(const std::optional<qint64>& announced_size);

// What a check offers, from a parsed manifest.
enum class UpdateOffer { up_to_date, automatic, manual };
UpdateOffer update_offer(const Manifest& manifest);

// "Setup_KVO_Tessarel_" + version + ".exe", where spaces, the characters a
// Windows file name cannot hold, path separators and control characters of
// the version become "_".
QString installer_file_name(const QString& version);
// installer_file_name(version) directly inside folder.
std::filesystem::path installer_path(const std::filesystem::path& folder, const QString& version);

// The installer's command: the program and the five switches.
struct InstallerCommand {
    QString program;
    QStringList arguments;
};
InstallerCommand installer_command(const std::filesystem::path& installer);
