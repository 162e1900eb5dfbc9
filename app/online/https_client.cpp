#include "https_client.hpp"

#include "online_rules.hpp"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

struct TestSeam {
    std::mutex mutex;
    QList<QSslCertificate> authorities;
    QStringList download_locations;
    std::atomic<std::int64_t> check_ms{CHECK_TIMEOUT.count()};
    std::atomic<std::int64_t> download_ms{DOWNLOAD_TIMEOUT.count()};
};

TestSeam& seam() {
    static TestSeam instance;
    return instance;
}

QList<QSslCertificate> test_authorities() {
    std::lock_guard lock(seam().mutex);
    return seam().authorities;
}

QStringList test_download_locations() {
    std::lock_guard lock(seam().mutex);
    return seam().download_locations;
}

// The scheme and network location of an address, as shown in a failure.
QString location_text(const QUrl& address) {
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toDisplayString();
}

QString failure_text(const QNetworkReply& reply, bool timed_out, int refused_status) {
    if (timed_out) return QStringLiteral("délai d’attente dépassé : le serveur ne répond pas");
    if (refused_status != 0) return QStringLiteral("le serveur a répondu avec le code HTTP %1").arg(refused_status);
    const QString reason = reply.errorString();
    return reason.isEmpty() ? QStringLiteral("erreur réseau") : reason;
}

// The total length named by a Content-Range ("bytes FIRST-LAST/TOTAL") whose
// part starts at first; -1 for an unknown total ("*"). No value for any
// other part or form.
std::optional<qint64> resumed_total(const QByteArray& content_range, qint64 first) {
    const QByteArray text = content_range.trimmed();
    if (!text.startsWith("bytes ")) return std::nullopt;
    const QByteArray range = text.mid(6).trimmed();
    const qsizetype dash = range.indexOf('-');
    const qsizetype slash = range.indexOf('/');
    if (dash <= 0 || slash <= dash) return std::nullopt;
    bool ok = false;
    if (range.left(dash).toLongLong(&ok) != first || !ok) return std::nullopt;
    const qint64 last = range.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || last < first) return std::nullopt;
    const QByteArray total = range.mid(slash + 1);
    if (total == "*") return qint64{-1};
    const qint64 length = total.toLongLong(&ok);
    if (!ok || length <= last) return std::nullopt;
    return length;
}

}  // namespace

namespace https_test_seam {

void trust_test_authorities(const QList<QSslCertificate>& authorities) {
    std::lock_guard lock(seam().mutex);
    seam().authorities = authorities;
}

void allow_download_locations(const QStringList& locations) {
    std::lock_guard lock(seam().mutex);
    seam().download_locations = locations;
}

void set_timeouts(std::chrono::milliseconds check, std::chrono::milliseconds download) {
    seam().check_ms = check.count();
    seam().download_ms = download.count();
}

void reset_timeouts() { set_timeouts(CHECK_TIMEOUT, DOWNLOAD_TIMEOUT); }

}  // namespace https_test_seam

std::chrono::milliseconds check_timeout() { return std::chrono::milliseconds(seam().check_ms.load()); }

std::chrono::milliseconds download_timeout() { return std::chrono::milliseconds(seam().download_ms.load()); }

bool is_download_location_allowed(const QUrl& address) {
    if (!address.isValid()) return false;
    const std::optional<AddressParts> parts = split_address(address.toString(QUrl::FullyEncoded));
    if (!parts || parts->scheme != QLatin1String("https")) return false;
    const QString location = parts->netloc.toLower();
    return official_download_hosts().contains(location) || test_download_locations().contains(location);
}

HttpsResult https_get(const QUrl& url, std::chrono::milliseconds timeout, qsizetype chunk_bytes, const HttpsSink& sink,
                      const AddressRule& allowed, qint64 resume_from) {
    HttpsResult result;
    // Plain http would hand the answer to anyone on the way, whether asked
    // for or reached by a redirect.
    const auto acceptable = [&allowed](const QUrl& address) {
        return address.isValid() && address.scheme() == QLatin1String("https") && (!allowed || allowed(address));
    };
    if (!url.isValid()) {
        result.failure = QStringLiteral("adresse non valide");
        return result;
    }
    if (!acceptable(url)) {
        result.failure = QStringLiteral("adresse non autorisée : %1").arg(location_text(url));
        return result;
    }

    QNetworkAccessManager manager;
    // Each redirect is weighed before it is followed (redirected below).
    manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, user_agent());
    if (resume_from > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(resume_from) + '-');
    // An inactivity time-out: Qt restarts it on every bit of progress, which
    // is the rule "on connecting and on each read".
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // Only a test adds authorities; the program keeps the platform's
    // configuration untouched, system authorities loaded on demand.
    if (const QList<QSslCertificate> extra = test_authorities(); !extra.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extra);
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(chunk_bytes);
    QEventLoop loop;
    // Both our own abort and the time-out end the reply with
    // OperationCanceledError; this flag tells them apart.
    bool aborted_by_us = false;
    bool accepted = false;
    bool sink_stopped = false;
    int refused_status = 0;
    qint64 refused_bytes = 0;
    QUrl refused_redirect;
    bool not_resumed = false;

    const auto stop = [&] {
        aborted_by_us = true;
        if (!reply->isFinished()) reply->abort();
    };
    const auto drain = [&] {
        if (aborted_by_us) return;
        if (refused_status != 0) {
            // Qt reports the refusal itself when the answer ends; its body
            // is dropped, and a long one cut short.
            refused_bytes += reply->skip(reply->bytesAvailable());
            if (refused_bytes > MANIFEST_MAX_BYTES) stop();
            return;
        }
        if (!accepted) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) return;  // no answer yet
            const int code = status.toInt();
            if (code < 200 || code > 299) {
                refused_status = code;
                refused_bytes = reply->skip(reply->bytesAvailable());
                return;
            }
            qint64 announced = -1;
            if (resume_from > 0) {
                // Only the rest, from where the body stopped: a server that
                // sends the whole file again, or another part, is not taken.
                const std::optional<qint64> total =
                    code == 206 ? resumed_total(reply->rawHeader("Content-Range"), resume_from) : std::nullopt;
                if (!total) {
                    not_resumed = true;
                    stop();
                    return;
                }
                announced = *total;
            } else {
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid()) announced = length.toLongLong();
            }
            accepted = true;
            if (sink.begin && !sink.begin(announced)) {
                sink_stopped = true;
                stop();
                return;
            }
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(chunk_bytes);
            if (chunk.isEmpty()) break;
            if (!sink.chunk(chunk)) {
                sink_stopped = true;
                stop();
                return;
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        const QUrl next = reply->url().resolved(target);
        if (acceptable(next)) {
            emit reply->redirectAllowed();
            return;
        }
        // Never followed: the request stops where it is.
        refused_redirect = next;
        stop();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        if (reply->error() == QNetworkReply::NoError) drain();
        loop.quit();
    });
    if (!reply->isFinished()) loop.exec();

    if (sink_stopped) {
        result.status = HttpsResult::Status::stopped;
    } else if (not_resumed) {
        result.failure = QStringLiteral("le serveur n’a pas repris le téléchargement interrompu");
    } else if (!refused_redirect.isEmpty()) {
        result.failure = QStringLiteral("redirection refusée vers une adresse non autorisée : %1")
                             .arg(location_text(refused_redirect));
    } else if (refused_status != 0) {
        result.failure = failure_text(*reply, false, refused_status);
    } else if (reply->error() != QNetworkReply::NoError) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) refused_status = status.toInt();
        result.timed_out = reply->error() == QNetworkReply::OperationCanceledError && !aborted_by_us;
        result.cut_short = accepted && refused_status == 0 && reply->error() == QNetworkReply::RemoteHostClosedError;
        result.failure = failure_text(*reply, result.timed_out, refused_status);
    } else if (!accepted) {
        // Finished without a status: not an HTTP answer we can trust.
        result.failure = QStringLiteral("réponse du serveur incomplète");
    } else {
        result.status = HttpsResult::Status::complete;
    }
    delete reply;
    return result;
}
