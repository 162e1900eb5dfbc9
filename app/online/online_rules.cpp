/*
 * Checks the update's addresses, versions and manifest, and names the installer and its command.
 * parse_manifest turns the downloaded bytes into a Manifest, and update_offer weighs it:
 * is_newer_version must agree by two orderings, the download address must pass split_address and
 * the official host list, and the digest must be 64 lower-case hex digits. The host lists are read
 * again from their comma-separated constants at each call. The one shared state is the
 * packaged_executable flag, which main sets before the application starts.
 */
#include "online_rules.hpp"

#include "app_constants.hpp"
#include "bounded_json.hpp"
#include "text_conversions.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// SkipEmptyParts runs before the trim, so "a, ,b" gives "a", "" and "b"; "a,,b" gives "a" and "b".
QStringList host_list(std::string_view comma_separated) {
    QStringList hosts;
    for (const QString& host : to_qstring(comma_separated).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        hosts << host.trimmed();
    }
    return hosts;
}

// The ASCII test keeps out letters and digits from other scripts, which isLetterOrNumber would
// accept.
bool is_scheme_char(QChar c) {
    return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
}

}  // namespace

QStringList official_download_hosts() { return host_list(OFFICIAL_DOWNLOAD_HOSTS_TEXT); }

QStringList feedback_form_hosts() { return host_list(FEEDBACK_FORM_HOSTS_TEXT); }

QString user_agent() { return QStringLiteral("KVO-Tessarel-Updater/%1").arg(to_qstring(APP_VERSION)); }

namespace {
std::atomic<bool> packaged_executable{false};
}  // namespace

bool is_packaged_executable() noexcept { return packaged_executable.load(); }

void mark_packaged_executable() noexcept { packaged_executable.store(true); }

std::optional<AddressParts> split_address(const QString& address) {
    // Some parsers quietly drop tabs, line breaks and surrounding spaces; an
    // address that needs such repair is refused rather than guessed at, so
    // what was tested is exactly what is opened.
    for (const QChar c : address) {
        // A plain space counts too: every code unit up to 0x20 is refused, wherever it appears.
        if (c.unicode() <= 0x20 || c.category() == QChar::Other_Control) return std::nullopt;
    }
    AddressParts parts;
    QString rest = address;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // A scheme is taken only when it starts with an ASCII letter and every character before the
    // first colon is a scheme character. Otherwise the colon stays in the path, so "1a:x" has no
    // scheme.
    if (colon > 0 && rest[0].unicode() < 0x80 && rest[0].isLetter()) {
        bool all_scheme_chars = true;
        for (qsizetype i = 0; i < colon; ++i) all_scheme_chars = all_scheme_chars && is_scheme_char(rest[i]);
        if (all_scheme_chars) {
            parts.scheme = rest.left(colon).toLower();
            rest = rest.mid(colon + 1);
        }
    }
    if (rest.startsWith(QLatin1String("//"))) {
        qsizetype end = rest.size();
        for (const char delimiter : {'/', '?', '#'}) {
            const qsizetype found = rest.indexOf(QLatin1Char(delimiter), 2);
            if (found >= 0 && found < end) end = found;
        }
        parts.netloc = rest.mid(2, end - 2);
        rest = rest.mid(end);
        // An IPv6 bracket without its partner makes the address unreadable, so it is refused.
        if (parts.netloc.contains(QLatin1Char('[')) != parts.netloc.contains(QLatin1Char(']'))) return std::nullopt;
    }
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    parts.path = rest;
    return parts;
}

// Because "host:443" fails the exact netloc match, only a default-port address passes. The path
// must end in ".exe" in any case, while the query and fragment play no role.
bool is_official_download_address(const QString& address) {
    const std::optional<AddressParts> parts = split_address(address);
    if (!parts || parts->scheme != QLatin1String("https")) return false;
    // The whole network location, so that "host:443" or "user@host" fails.
    if (!official_download_hosts().contains(parts->netloc.toLower())) return false;
    return parts->path.toLower().endsWith(QLatin1String(".exe"));
}

bool is_feedback_form_address(const QString& address) {
    const std::optional<AddressParts> parts = split_address(address);
    // The netloc is not lower-cased here, so it must match a listed host exactly, case included.
    return parts && parts->scheme == QLatin1String("https") && feedback_form_hosts().contains(parts->netloc);
}

// Each run of ASCII digits becomes one number, and anything else only separates runs. "1.10-rc2"
// gives [1, 10, 2], and text without digits gives an empty key.
VersionKey version_key(const QString& version) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    VersionKey key;
    bool in_run = false;
    std::uint64_t number = 0;
    for (const QChar c : version) {
        const char16_t unit = c.unicode();
        if (unit >= u'0' && unit <= u'9') {
            const auto digit = static_cast<std::uint64_t>(unit - u'0');
            // Beyond this bound, number * 10 + digit would pass the largest uint64, so the value
            // sticks at that maximum instead of wrapping.
            number = number > (largest - digit) / 10 ? largest : number * 10 + digit;
            in_run = true;
        } else if (in_run) {
            key.push_back(number);
            number = 0;
            in_run = false;
        }
    }
    if (in_run) key.push_back(number);
    return key;
}

// Any value that is not a string gets its compact JSON text, with bad UTF-8 replaced, so 1.5 gives
// "1.5" and true gives "true".
QString json_text_form(const nlohmann::json& value) {
    if (value.is_string()) return to_qstring(value.get_ref<const std::string&>());
    return to_qstring(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

VersionKey version_key(const nlohmann::json& value) { return version_key(json_text_form(value)); }

namespace {

constexpr int STAGE_UNKNOWN = -1;
constexpr int STAGE_ALPHA = 0;
constexpr int STAGE_BETA = 1;
constexpr int STAGE_RC = 2;
constexpr int STAGE_RELEASE = 3;

// The rank runs alpha (0) < beta (1) < rc (2) < no word at all (3, set by release_order).
int stage_of(const QString& word) {
    const QString lower = word.toLower();
    if (lower == QLatin1String("alpha") || lower == QLatin1String("a")) return STAGE_ALPHA;
    if (lower == QLatin1String("beta") || lower == QLatin1String("b")) return STAGE_BETA;
    if (lower == QLatin1String("rc")) return STAGE_RC;
    // An unknown word may be any stage: ranked lowest, it never makes a
    // version look newer than it is.
    return STAGE_UNKNOWN;
}

// Part by part, a missing part counting as 0.
int compare_padded(const VersionKey& a, const VersionKey& b) {
    // With padding, [1, 2] and [1, 2, 0] are equal, while [1, 2] against [1, 2, 1] gives -1.
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t left = i < a.size() ? a[i] : 0;
        const std::uint64_t right = i < b.size() ? b[i] : 0;
        if (left != right) return left < right ? -1 : 1;
    }
    return 0;
}

}  // namespace

// Digits before the stage word go to numbers, and digits after it go to stage_numbers. So "2.1rc3"
// gives [2, 1], rc and [3], while "2.1" gives [2, 1] and release, which ranks above any rc.
ReleaseOrder release_order(const QString& version) {
    ReleaseOrder order;
    order.stage = STAGE_RELEASE;
    bool in_stage = false;
    qsizetype i = 0;
    while (i < version.size()) {
        const QChar c = version[i];
        if (c.unicode() >= u'0' && c.unicode() <= u'9') {
            qsizetype end = i;
            while (end < version.size() && version[end].unicode() >= u'0' && version[end].unicode() <= u'9') ++end;
            // A run of digits alone always gives a key of exactly one number, so front() exists.
            const VersionKey run = version_key(version.mid(i, end - i));
            (in_stage ? order.stage_numbers : order.numbers).push_back(run.front());
            i = end;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < version.size() && version[end].isLetter()) ++end;
            // The first word after the numbers names the stage; a word
            // before them is a prefix, and later words add nothing.
            if (!in_stage && !order.numbers.empty()) {
                order.stage = stage_of(version.mid(i, end - i));
                in_stage = true;
            }
            i = end;
        } else {
            ++i;
        }
    }
    return order;
}

int compare_releases(const ReleaseOrder& a, const ReleaseOrder& b) {
    if (const int numbers = compare_padded(a.numbers, b.numbers); numbers != 0) return numbers;
    if (a.stage != b.stage) return a.stage < b.stage ? -1 : 1;
    return compare_padded(a.stage_numbers, b.stage_numbers);
}

// Both orders must say newer. With "2.1" running, "2.1rc3" has the larger key, [2, 1, 3] against
// [2, 1], but ranks lower as a release. "2.1.0" is equal once padded. Neither is newer.
bool is_newer_version(const QString& latest) {
    const QString running = to_qstring(APP_VERSION);
    return version_key(latest) > version_key(running) &&
           compare_releases(release_order(latest), release_order(running)) > 0;
}

bool is_sha256_hex(const QString& text) {
    if (text.size() != 64) return false;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // Upper-case digits fail here; parse_manifest lower-cases the digest before it is checked.
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) return false;
    }
    return true;
}

std::optional<Manifest> parse_manifest(const QByteArray& bytes) {
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
    // The parser would skip a second mark itself; only one is allowed.
    if (text.startsWith("\xEF\xBB\xBF")) return std::nullopt;
    // The parser refuses bytes that are not UTF-8, text that is not JSON and
    // nesting past a few levels.
    const std::optional<nlohmann::json> read =
        parse_bounded_json(std::string_view(text.data(), static_cast<std::size_t>(text.size())));
    // A manifest must be a JSON object, and its version must be a string or a scalar value.
    if (!read || !read->is_object()) return std::nullopt;
    const nlohmann::json& parsed = *read;
    const auto version = parsed.find("version");
    // A version is a text or a number: a list or an object is no version,
    // and its text form would fill the status line.
    if (version == parsed.end() || version->is_structured()) return std::nullopt;
    Manifest manifest;
    manifest.version = json_text_form(*version);
    const auto download = parsed.find("download_url");
    // A missing address becomes an empty text, which then fails the official-address check. An
    // address that is present but not a string leaves the Manifest default untouched.
    if (download == parsed.end()) {
        manifest.download_url = QString();
    } else if (download->is_string()) {
        manifest.download_url = to_qstring(download->get_ref<const std::string&>());
    }
    const auto digest = parsed.find("sha256");
    if (digest != parsed.end()) manifest.sha256 = json_text_form(*digest).trimmed().toLower();
    // Anything but a whole number of bytes above 0 announces nothing; a size
    // past 64 bits is past every limit anyway.
    const auto size = parsed.find("size");
    // A negative, fractional or zero size, or a text, leaves size unset. A size past the largest
    // qint64 is clamped to that maximum.
    if (size != parsed.end() && size->is_number_unsigned()) {
        const auto bytes = size->get<std::uint64_t>();
        if (bytes > 0) {
            manifest.size = static_cast<qint64>(
                std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
        }
    }
    return manifest;
}

// With an announced size, the limit is the smaller of it and DOWNLOAD_MAX_BYTES; without one,
// DOWNLOAD_MAX_BYTES alone.
qint64 download_size_limit(const std::optional<qint64>& announced_size) {
    return announced_size ? std::min(*announced_size, DOWNLOAD_MAX_BYTES) : DOWNLOAD_MAX_BYTES;
}

UpdateOffer update_offer(const Manifest& manifest) {
    // A version that is not newer is up_to_date, whatever its address and digest.
    if (!is_newer_version(manifest.version)) return UpdateOffer::up_to_date;
    if (manifest.download_url && is_official_download_address(*manifest.download_url) &&
        is_sha256_hex(manifest.sha256)) {
        return UpdateOffer::automatic;
    }
    return UpdateOffer::manual;
}

QString installer_file_name(const QString& version) {
    QString safe = version;
    for (QChar& c : safe) {
        // A control character, a space or a character in this set becomes '_', so "1.2 beta" gives
        // "Setup_KVO_Tessarel_1.2_beta.exe".
        if (c.unicode() < 0x20 || c.category() == QChar::Other_Control || QStringView(u" \\/:*?\"<>|").contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return QStringLiteral("Setup_KVO_Tessarel_%1.exe").arg(safe);
}

std::filesystem::path installer_path(const std::filesystem::path& folder, const QString& version) {
    return folder / to_path(installer_file_name(version));
}

InstallerCommand installer_command(const std::filesystem::path& installer) {
    InstallerCommand command;
    command.program = path_text(installer);
    // The arguments keep the order of INSTALLER_ARGUMENTS.
    for (const std::string_view argument : INSTALLER_ARGUMENTS) command.arguments << to_qstring(argument);
    return command;
}
