// The command line: what it serves on, what it refuses, what seeding prints.

#include "server_checks.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace velmora::test;

namespace {

// Outcome of one run of the server binary: its exit code and everything it printed; the default of
// -1 is never returned by run, which uses -2 for a run that timed out.
struct Run {
    int exitCode = -1;
    QString output;
};

// Starts the binary with the given arguments and waits up to timeoutMs (30 s by default). A run
// that has not finished is killed and reported with exit code -2, so a hang fails the checks on
// exit code instead of blocking the suite. Whatever it printed before the kill is still returned.
Run run(const QStringList &args, int timeoutMs = 30000)
{
    QProcess p;
    // Merging stdout and stderr lets each check search one string, whichever channel the server
    // wrote its message to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(DevServerFixture::binaryPath(), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waiting again after kill lets the process end before readAll, so the returned text holds
        // all it wrote.
        p.waitForFinished();
        return Run{-2, QString::fromUtf8(p.readAll())};
    }
    return Run{p.exitCode(), QString::fromUtf8(p.readAll())};
}

} // namespace

// Runs the binary directly for argument checks and seeding; only the last slot goes through
// DevServerFixture. m_dir lives for the whole test object, and each slot works in its own
// subdirectory of it.
class TestServerCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Each row is a command line that must be refused and a fragment the refusal must contain:
    // non-loopback listen addresses, a missing port, an unknown option, and tuning options that
    // are allowed only together with --test-faults.
    void refusedCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("any address") << QStringList{"--listen", "0.0.0.0:0"} << "loopback";
        QTest::newRow("any IPv6 address") << QStringList{"--listen", "[::]:0"} << "loopback";
        QTest::newRow("a LAN address") << QStringList{"--listen", "192.168.1.10:8477"} << "loopback";
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << "HOST:PORT";
        QTest::newRow("short tokens without test faults")
            << QStringList{"--listen", "127.0.0.1:0", "--access-ttl", "2"} << "--test-faults";
        QTest::newRow("cheap hashing without test faults")
            << QStringList{"--listen", "127.0.0.1:0", "--pbkdf2-iterations", "1000"} << "--test-faults";
        // Here --test-faults is present but combined with a non-loopback address and
        // --allow-remote, so the message is expected to name --allow-remote.
        QTest::newRow("test faults beyond loopback")
            << QStringList{"--listen", "0.0.0.0:0", "--allow-remote", "--test-faults"} << "--allow-remote";
        QTest::newRow("seed with cheap hashing")
            << QStringList{"seed", "--pbkdf2-iterations", "1000"} << "--test-faults";
        QTest::newRow("unknown option")
            << QStringList{"--listen", "127.0.0.1:0", "--verbose"} << "unknown argument";
    }

    void refusedCommandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QVERIFY(m_dir.isValid());
        // Every row gets the same --data directory, so the check below can look for a database
        // file in one place.
        const Run r = run(args << QStringLiteral("--data") << m_dir.path() + QStringLiteral("/refused"));
        // Exit code 2 separates a refusal from success (0) and from a timeout (-2).
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.output.contains(said), qPrintable(r.output));
        // A refused command line must stop before the database file is created.
        QVERIFY(!QFile::exists(m_dir.path() + QStringLiteral("/refused/velmora.sqlite3")));
    }

    void seedingPrintsTheOwnerAndAnInvite()
    {
        const QString data = m_dir.path() + QStringLiteral("/seeded");
        const Run first = run({QStringLiteral("seed"), QStringLiteral("--data"), data});
        QCOMPARE(first.exitCode, 0);
        // Four groups of four capital letters joined by hyphens; MultilineOption makes ^ and $
        // match at each printed line.
        static const QRegularExpression invite(
            QStringLiteral("^invite: [A-Z]{4}-[A-Z]{4}-[A-Z]{4}-[A-Z]{4}$"),
            QRegularExpression::MultilineOption);
        // At least 16 non-space characters; group 1 is the password, used below to check that the
        // stored hash does not contain it.
        static const QRegularExpression password(QStringLiteral("^password: (\\S{16,})$"),
                                                 QRegularExpression::MultilineOption);
        QVERIFY2(invite.match(first.output).hasMatch(), qPrintable(first.output));
        const auto pw = password.match(first.output);
        QVERIFY(pw.hasMatch());
        QVERIFY(first.output.contains(QStringLiteral("username: owner")));
        QVERIFY(QFile::exists(data + QStringLiteral("/media-policy.json")));

        // A normal run hashes at the safe cost, and never keeps the password itself.
        {
            // A named connection keeps this check off the default connection; it is removed only
            // after the block closes, because db and q must be gone before removeDatabase.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cli-check"));
            db.setDatabaseName(data + QStringLiteral("/velmora.sqlite3"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "SELECT password_iterations, password_hash, length(password_salt) FROM users")));
            QVERIFY(q.next());
            // The iteration count must be at least 600000.
            QVERIFY(q.value(0).toInt() >= 600000);
            QVERIFY(!q.value(1).toByteArray().contains(pw.captured(1).toUtf8()));
            // The stored salt must be exactly 16 bytes long.
            QCOMPARE(q.value(2).toInt(), 16);
            QVERIFY(q.exec(QStringLiteral("SELECT code_hash FROM invites")));
            // captured(0) is the whole line, for example "invite: ABCD-EFGH-IJKL-MNOP"; mid(8)
            // drops the 8 characters of "invite: ", leaving the bare code.
            const QString code = invite.match(first.output).captured(0).mid(8).trimmed();
            while (q.next())
                QVERIFY(!q.value(0).toByteArray().contains(code.toUtf8()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cli-check"));

        // Seeding again adds an invite, not a second owner, and shows no password.
        const Run second = run({QStringLiteral("seed"), QStringLiteral("--data"), data});
        QCOMPARE(second.exitCode, 0);
        QVERIFY(invite.match(second.output).hasMatch());
        QVERIFY(!password.match(second.output).hasMatch());
        // The new invite code must differ from the one printed by the first seed.
        QVERIFY(invite.match(second.output).captured(0) != invite.match(first.output).captured(0));
    }

    // Uses the fixture's normal start and its printed output; an unauthenticated GET /me answering
    // 401 shows the announced address really serves requests.
    void theServerPrintsWhereItListens()
    {
        DevServerFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.serverOutput().contains(
            QStringLiteral("listening on %1").arg(server.origin().toString())));
        VELMORA_EXPECT_STATUS(server.call("GET", QStringLiteral("/me")), 401);
    }
};

VELMORA_TEST(TestServerCli)

#include "test_server_cli.moc"
