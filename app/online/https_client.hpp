// A blocking HTTPS GET for the update workers, on Qt Network: the worker's
// own QNetworkAccessManager and event loop, the platform's certificate
// verification, redirects followed only to https addresses the caller
// accepts, an inactivity time-out restarted by every read, and the body
// handed over in chunks as it arrives.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

// Time-outs of the update check and of the installer's download, on
// connecting and on each read.
inline constexpr std::chrono::milliseconds CHECK_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};

// What the body goes to.
struct HttpsSink {
    // Called once, when a success status (2xx) has arrived, before the first
    // chunk (also for an empty body), with the length of the whole resource
    // the server announced (-1 when it announced none); for a resumed
    // request, the total of its Content-Range. False stops the transfer.
    std::function<bool(qint64 announced_length)> begin;
    // Each piece of the body, at most the chunk size given. False stops.
    std::function<bool(QByteArrayView chunk)> chunk;
};

struct HttpsResult {
    enum class Status {
        complete,  // the whole body went to the sink
        stopped,   // the sink asked to stop (its own reason is the sink's to keep)
        failed,    // network, time-out, TLS, HTTP status: see failure
    };
    Status status = Status::failed;
    QString failure;         // for failed: a short text for the user
    bool timed_out = false;  // for failed: no progress within the time-out
    // For failed: the server closed the connection after a success status,
    // before the end of the body; what arrived went to the sink, and the
    // rest may be asked for again from there (resume_from).
    bool cut_short = false;
};

// Which addresses a request may go to, besides being https.
using AddressRule = std::function<bool(const QUrl& address)>;

// Sends a GET with the User-Agent of the updater and reads the body into the
// sink, chunk_bytes at most per chunk, until it ends, the sink stops, or the
// time-out passes without progress (on connecting, on the TLS handshake,
// waiting for the answer or between reads). The address and every address a
// redirect leads to must be https and, when allowed is set, pass it: a
// redirect elsewhere is a failure and is never followed. Blocks the calling
// thread, which must not be the UI thread; creates and destroys its own Qt
// network objects on that thread. A status other than 2xx is a failure and
// its body is not given to the sink. With resume_from above 0, asks for the
// body from that byte on (Range): only a 206 answer whose Content-Range
// starts there is taken, anything else is a failure. Never throws.
HttpsResult https_get(const QUrl& url, std::chrono::milliseconds timeout, qsizetype chunk_bytes, const HttpsSink& sink,
                      const AddressRule& allowed = {}, qint64 resume_from = 0);

// For tests only; the program never calls these. Trusts the given
// certificate authorities in addition to the platform's (an empty list goes
// back to the platform's alone), lets installers come from the given network
// locations ("host:port") as well as from the official hosts (an empty list
// goes back to those alone), and replaces the two time-outs (no value: back
// to CHECK_TIMEOUT and DOWNLOAD_TIMEOUT). Any thread.
namespace https_test_seam {
void trust_test_authorities(const QList<QSslCertificate>& authorities);
void allow_download_locations(const QStringList& locations);
void set_timeouts(std::chrono::milliseconds check, std::chrono::milliseconds download);
void reset_timeouts();
}  // namespace https_test_seam

// The time-outs in force: CHECK_TIMEOUT and DOWNLOAD_TIMEOUT unless a test
// replaced them.
std::chrono::milliseconds check_timeout();
std::chrono::milliseconds download_timeout();

// True for an address an installer may be downloaded from or redirected to:
// https, and a network location, lower-cased, equal to one of
// OFFICIAL_DOWNLOAD_HOSTS (so a port or user information fails), or to one
// a test allowed. The path plays no role here: the manifest's own address
// was checked whole, and a redirect may lead to any file of those hosts.
bool is_download_location_allowed(const QUrl& address);
