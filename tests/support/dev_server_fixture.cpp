/*
 * Runs a real devserver as a child process for a test, talking to it over blocking HTTP. start()
 * goes through seed() and then launch(0): seed() runs the binary once to fill the temporary data
 * folder and reads the owner and invite from its output; launch() starts the serving process and
 * learns its port from what it prints. Every request goes through callRaw() or upload() into
 * finish(), which spins a local event loop until the reply ends or 20 s pass. m_port outlives
 * stop(), so that resume() can bring the server back on the same address over the same data.
 */
#include "dev_server_fixture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace velmora::test {

namespace {

// Bounds each blocking wait: seeding, process start, port discovery and every single request.
constexpr int kTimeoutMs = 20000;
const QString kPassword = QStringLiteral("correct horse battery");

// Returns the trimmed rest of the first line that starts with prefix, or an empty string when no
// line does; e.g. "invite: ab12 " with prefix "invite: " gives "ab12".
QString valueAfter(const QString &text, const QString &prefix)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

// Builds an Account from a login or register reply; any key missing from the JSON leaves that
// field empty rather than failing.
DevServerFixture::Account accountFrom(const DevServerFixture::Reply &r, const QString &username,
                                      const QString &password)
{
    // The fields are userId, username, password, accessToken and refreshToken, in that order.
    DevServerFixture::Account a{{}, username, password, {}, {}};
    const QJsonObject json = r.json();
    const QJsonObject tokens = json.value(QStringLiteral("tokens")).toObject();
    a.userId = json.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    a.accessToken = tokens.value(QStringLiteral("access_token")).toString();
    a.refreshToken = tokens.value(QStringLiteral("refresh_token")).toString();
    return a;
}

} // namespace

QJsonObject DevServerFixture::Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray DevServerFixture::Reply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

DevServerFixture::DevServerFixture() : DevServerFixture(Options()) {}

DevServerFixture::DevServerFixture(Options options)
    : m_options(std::move(options)), m_nam(std::make_unique<QNetworkAccessManager>())
{
    // Merges stderr into stdout so that the "listening on" line is found and serverOutput() shows
    // both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

DevServerFixture::~DevServerFixture()
{
    stop();
}

QString DevServerFixture::binaryPath()
{
    // A relative "build" resolves against the test's working directory when the variable is unset.
    const QString dir = qEnvironmentVariable("VELMORA_BUILD_DIR");
    return (dir.isEmpty() ? QStringLiteral("build") : dir) + QStringLiteral("/velmora-devserver");
}

QUrl DevServerFixture::origin() const
{
    // Before the first launch m_port is 0, so this yields port 0.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl DevServerFixture::apiUrl() const
{
    return QUrl(origin().toString() + QStringLiteral("/api/v1"));
}

QString DevServerFixture::dataDir() const
{
    return m_dir.path() + QStringLiteral("/data");
}

QString DevServerFixture::serverOutput()
{
    // Drains whatever the process has buffered into m_output, so repeated calls accumulate the
    // whole log, even across restarts.
    if (m_process.isOpen())
        m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

bool DevServerFixture::seed()
{
    QProcess seeder;
    seeder.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("seed"), QStringLiteral("--data"), dataDir()};
    // Seeding uses the same low PBKDF2 cost as serving, so the owner's stored hash matches the
    // cost the server is later launched with.
    if (m_options.fastHashing)
        args << QStringLiteral("--test-faults") << QStringLiteral("--pbkdf2-iterations")
             << QStringLiteral("1000");
    seeder.start(binaryPath(), args);
    // A seeder that is still running after 20 s counts as failed, like a nonzero exit code.
    if (!seeder.waitForFinished(kTimeoutMs) || seeder.exitCode() != 0) {
        m_error =
            QStringLiteral("seeding failed: ") + QString::fromUtf8(seeder.readAll()) + seeder.errorString();
        return false;
    }
    m_seedOutput = QString::fromUtf8(seeder.readAll());
    m_ownerUsername = valueAfter(m_seedOutput, QStringLiteral("username: "));
    m_ownerPassword = valueAfter(m_seedOutput, QStringLiteral("password: "));
    m_communityId = valueAfter(m_seedOutput, QStringLiteral("community: "));
    m_inviteCode = valueAfter(m_seedOutput, QStringLiteral("invite: "));
    // The owner username is not checked here; an empty one shows up later when signInOwner() fails
    // in start().
    if (m_ownerPassword.isEmpty() || m_inviteCode.isEmpty() || m_communityId.isEmpty()) {
        m_error = QStringLiteral("unexpected seed output: ") + m_seedOutput;
        return false;
    }
    return true;
}

bool DevServerFixture::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // launch(0) lets the kernel pick the port; only later launches reuse it.
    if (!seed() || !launch(0))
        return false;
    const Account owner = signInOwner();
    if (owner.accessToken.isEmpty()) {
        m_error = QStringLiteral("the seeded owner cannot sign in");
        return false;
    }
    const QJsonArray channels =
        call("GET", QStringLiteral("/communities/%1/channels").arg(m_communityId), {}, owner.accessToken)
            .json()
            .value(QStringLiteral("channels"))
            .toArray();
    for (const auto &c : channels) {
        const QJsonObject ch = c.toObject();
        // The first voice channel fills m_voiceChannelId and the first channel of any other kind
        // fills m_generalChannelId; later ones of the same kind are ignored because the slot is no
        // longer empty.
        QString &slot = ch.value(QStringLiteral("kind")).toString() == QLatin1String("voice")
                            ? m_voiceChannelId
                            : m_generalChannelId;
        if (slot.isEmpty())
            slot = ch.value(QStringLiteral("id")).toString();
    }
    return true;
}

bool DevServerFixture::restart()
{
    stop();
    return resume();
}

bool DevServerFixture::resume()
{
    // m_port is nonzero only after a successful launch, and stop() leaves it as it is, so this
    // accepts exactly a server that was started and is now stopped.
    if (m_port == 0 || m_process.state() != QProcess::NotRunning) {
        m_error = QStringLiteral("resume needs a started, then stopped server");
        return false;
    }
    return launch(m_port);
}

bool DevServerFixture::launch(quint16 port)
{
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                     QStringLiteral("--data"), dataDir()};
    // The server accepts the hashing and TTL flags only under --test-faults, so it is added
    // whenever any of them is used.
    const bool faults =
        m_options.fastHashing || m_options.accessTtlSeconds > 0 || m_options.refreshTtlSeconds > 0;
    if (faults)
        args << QStringLiteral("--test-faults");
    if (m_options.fastHashing)
        args << QStringLiteral("--pbkdf2-iterations") << QStringLiteral("1000");
    if (m_options.accessTtlSeconds > 0)
        args << QStringLiteral("--access-ttl") << QString::number(m_options.accessTtlSeconds);
    if (m_options.refreshTtlSeconds > 0)
        args << QStringLiteral("--refresh-ttl") << QString::number(m_options.refreshTtlSeconds);
    args << m_options.extraArgs;
    // Only what this run prints counts when looking for its port.
    const qsizetype from = serverOutput().size();
    m_process.start(binaryPath(), args);
    if (!m_process.waitForStarted(kTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(binaryPath(), m_process.errorString());
        return false;
    }
    // The server prints the port it was given; port 0 avoids racing for a free one.
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    quint16 bound = 0;
    const QDeadlineTimer deadline(kTimeoutMs);
    // Polls in 200 ms steps and stops early if the process dies, so a crash at start is reported
    // at once instead of after the full 20 s.
    while (bound == 0 && !deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("the server exited: ") + serverOutput();
            return false;
        }
        m_process.waitForReadyRead(200);
        const auto match = listening.match(serverOutput().mid(from));
        if (match.hasMatch())
            bound = quint16(match.captured(1).toUInt());
    }
    if (bound == 0) {
        m_error = QStringLiteral("the server did not report its port: ") + serverOutput();
        return false;
    }
    // Set before the probe because call() builds its URL from m_port through origin().
    m_port = bound;
    // Answering means a JSON 401 for an unauthenticated /me.
    const Reply probe = call("GET", QStringLiteral("/me"));
    // A reply that never arrives has status 0 and carries the network error; any other status
    // leaves that text empty.
    if (probe.status != 401) {
        m_error = QStringLiteral("the server does not answer: ") + probe.networkError;
        return false;
    }
    return true;
}

void DevServerFixture::stop()
{
    // m_port is kept, so resume() can start again on the same port.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end, then kills it if it is still running after 5 s; the second wait
    // lets the kill finish before the object goes away.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

DevServerFixture::Reply DevServerFixture::call(const QByteArray &method, const QString &path,
                                               const QJsonObject &body, const QString &accessToken)
{
    // GET and DELETE go without a body unless one is given; the others always carry JSON.
    const bool withBody = !body.isEmpty() || (method != "GET" && method != "DELETE");
    return callRaw(method, path, withBody ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray(),
                   "application/json", accessToken);
}

DevServerFixture::Reply DevServerFixture::callRaw(const QByteArray &method, const QString &path,
                                                  const QByteArray &body, const QByteArray &contentType,
                                                  const QString &accessToken)
{
    // Absolute URLs reach other origins or paths outside /api/v1; anything else is appended to
    // apiUrl(), so a path must start with "/".
    QNetworkRequest request(path.startsWith(QLatin1String("http")) ? QUrl(path)
                                                                   : QUrl(apiUrl().toString() + path));
    // No Content-Type is sent with an empty body, so a JSON DELETE without a body goes out bare.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    return finish(m_nam->sendCustomRequest(request, method, body));
}

DevServerFixture::Reply DevServerFixture::upload(const QByteArray &data, const QString &fileName,
                                                 const QString &accessToken)
{
    // The multipart object is parented to the reply below, so it is freed together with the reply
    // that finish() deletes later.
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    QString quoted = fileName;
    // Escapes double quotes so a file name such as a"b cannot end the filename parameter early.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quoted).toUtf8());
    part.setBody(data);
    multi->append(part);
    QNetworkRequest request(QUrl(apiUrl().toString() + QStringLiteral("/uploads")));
    if (!accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    QNetworkReply *reply = m_nam->post(request, multi);
    multi->setParent(reply);
    return finish(reply);
}

DevServerFixture::Reply DevServerFixture::finish(QNetworkReply *reply)
{
    QEventLoop loop;
    // Whichever comes first, the finished signal or the timer, ends the loop; the loop runs only
    // if the reply is not already done.
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    // Still unfinished after the loop means the timer fired: the request is aborted and reported
    // as timed out with status 0.
    if (!reply->isFinished()) {
        reply->abort();
        r.networkError = QStringLiteral("timed out");
    } else {
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        for (const auto &pair : reply->rawHeaderPairs())
            r.headers.append(pair);
        // A reply that reached HTTP keeps its error statuses such as 404 with no networkError;
        // only a failure below HTTP leaves status 0 and gets the reply's error text.
        if (r.status == 0)
            r.networkError = reply->errorString();
    }
    // Deferred deletion frees the reply once control returns to an event loop, since the loop
    // above has already exited.
    reply->deleteLater();
    return r;
}

DevServerFixture::Account DevServerFixture::signIn(const QString &username, const QString &password)
{
    const Reply r =
        call("POST", QStringLiteral("/auth/login"),
             QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    // Any status other than 200 gives an Account that keeps the name and password but has empty id
    // and tokens.
    if (r.status != 200)
        return Account{{}, username, password, {}, {}};
    return accountFrom(r, username, password);
}

DevServerFixture::Account DevServerFixture::signInOwner()
{
    const Account owner = signIn(m_ownerUsername, m_ownerPassword);
    // Caches the token (empty if the sign-in failed) for newInviteCode().
    m_ownerToken = owner.accessToken;
    return owner;
}

QString DevServerFixture::newInviteCode(int maxUses)
{
    // Signs the owner in lazily, once, and then reuses the token; a failed sign-in leaves it
    // empty, and the request below goes out without Authorization.
    if (m_ownerToken.isEmpty())
        signInOwner();
    // The invite lasts 168 hours (seven days); max_uses is sent only above 1, so the server's own
    // default applies to single-use codes.
    QJsonObject body{{QStringLiteral("expires_in_hours"), 168}};
    if (maxUses > 1)
        body.insert(QStringLiteral("max_uses"), maxUses);
    const Reply r =
        call("POST", QStringLiteral("/communities/%1/invites").arg(m_communityId), body, m_ownerToken);
    // Empty when the reply has no "code" string, for example on a rejected request.
    return r.json().value(QStringLiteral("code")).toString();
}

DevServerFixture::Account DevServerFixture::registerUser(const QString &username)
{
    // Every registration spends one fresh invite, so it costs an extra POST as the owner before
    // the register call.
    const Reply r = call("POST", QStringLiteral("/auth/register"),
                         QJsonObject{{QStringLiteral("invite_code"), newInviteCode()},
                                     {QStringLiteral("username"), username},
                                     {QStringLiteral("display_name"), username},
                                     {QStringLiteral("password"), kPassword}});
    // Only 201 counts as success; anything else gives an Account with empty id and tokens.
    if (r.status != 201)
        return Account{{}, username, kPassword, {}, {}};
    return accountFrom(r, username, kPassword);
}

} // namespace velmora::test
