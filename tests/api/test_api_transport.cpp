/*
 * Exercises the transport under ApiClient. It covers URL composition, and the mapping of statuses
 * and bodies to ApiException, TransportFailure, TypeError or FormatError. It also covers page
 * decoding, operations with their own status rules, timeouts, cancellation and multipart upload.
 * Most tests build a FakeServerClient and steer its replies by swapping the handler or changing
 * captured variables, then assert on the thrown type via failureOf or on the recorded requests.
 * URL composition and the refused connection build ApiClient directly from an AppConfig with no
 * fake server.
 */
#include "api_test_support.h"
#include "domain/json_reader.h"
#include "test_registry.h"

#include <QTemporaryFile>

using namespace velmora;
using velmora::test::await;

class TestApiTransport : public QObject {
    Q_OBJECT
private slots:
    // Server addresses with or without a trailing slash both get /api/v1 before the path. Doubled
    // slashes in a relative path collapse but a trailing slash stays. Absolute http and https
    // addresses pass through untouched, doubled slashes included. In query values, a space becomes
    // %20 and '&' becomes %26, so a value cannot split into extra pairs. A query already in the
    // path is kept and extended with '&'.
    void urlComposition_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query"); // "k=v" pairs separated by ";"
        QTest::addColumn<QString>("url");
        QTest::newRow("relative") << "http://127.0.0.1:8477" << "/me" << "" << "http://127.0.0.1:8477/api/v1/me";
        QTest::newRow("server with trailing slash") << "http://127.0.0.1:8477/" << "/me" << "" << "http://127.0.0.1:8477/api/v1/me";
        QTest::newRow("doubled slashes in the path") << "https://chat.example" << "//channels//c1/" << "" << "https://chat.example/api/v1/channels/c1/";
        QTest::newRow("absolute https unchanged") << "http://127.0.0.1:8477" << "https://cdn.example//a//b" << "" << "https://cdn.example//a//b";
        QTest::newRow("absolute http unchanged") << "http://127.0.0.1:8477" << "http://127.0.0.2/x" << "" << "http://127.0.0.2/x";
        QTest::newRow("query appended") << "http://127.0.0.1:1" << "/c/messages" << "limit=50;before_id=m 1&x" << "http://127.0.0.1:1/api/v1/c/messages?limit=50&before_id=m%201%26x";
        QTest::newRow("query after existing query") << "http://127.0.0.1:1" << "/files/a?sig=1" << "platform=win" << "http://127.0.0.1:1/api/v1/files/a?sig=1&platform=win";
        QTest::newRow("timestamp is encoded") << "http://127.0.0.1:1" << "/m" << "before=2024-05-01T10:00:00.000Z" << "http://127.0.0.1:1/api/v1/m?before=2024-05-01T10%3A00%3A00.000Z";
    }

    void urlComposition()
    {
        QFETCH(QString, server);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, url);
        QList<std::pair<QString, QString>> pairs;
        // section(0, 0) takes the key and section(1) takes the rest, so a value may itself contain
        // '='.
        for (const QString &pair : query.split(u';', Qt::SkipEmptyParts))
            pairs.append({pair.section(u'=', 0, 0), pair.section(u'=', 1)});
        ApiClient api(AppConfig(server, true), nullptr, Logger());
        // FullyEncoded shows the percent escapes as they go on the wire.
        QCOMPARE(api.transport().resolve(path, pairs).toString(QUrl::FullyEncoded), url);
    }

    // A 4xx whose body is a JSON object supplies error, message and fields. HTML, an empty body or
    // a list gives error 'unknown' and the default message. A present field of the wrong type,
    // such as a numeric error or a field entry that is not an object, is a TypeError rather than a
    // fallback. A field entry without a message gets an empty string.
    void errorMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");   // expected code, or "type" for a TypeError
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("fields");
        const QByteArray json = "application/json";
        QTest::newRow("404 with code and message") << 404 << json << QByteArray(J("{'error':'not_found','message':'No such channel.'}")) << "not_found" << "No such channel." << 0;
        QTest::newRow("422 with HTML") << 422 << QByteArray("text/html") << QByteArray("<html>bad</html>") << "unknown" << "Something went wrong." << 0;
        QTest::newRow("400 with field errors") << 400 << json << QByteArray(J("{'error':'invalid','message':'Check the form.','fields':[{'field':'username','message':'taken'},{'field':'password'}]}")) << "invalid" << "Check the form." << 2;
        QTest::newRow("403 without body") << 403 << json << QByteArray() << "unknown" << "Something went wrong." << 0;
        QTest::newRow("409 with a list body") << 409 << json << QByteArray("[1,2]") << "unknown" << "Something went wrong." << 0;
        QTest::newRow("401 with only a code") << 401 << json << QByteArray(J("{'error':'expired'}")) << "expired" << "Something went wrong." << 0;
        QTest::newRow("400 with a numeric code") << 400 << json << QByteArray(J("{'error':42}")) << "type" << "" << 0;
        QTest::newRow("400 with a field that is not an object") << 400 << json << QByteArray(J("{'fields':['x']}")) << "type" << "" << 0;
    }

    void errorMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(int, fields);
        // [&] captures the fetched row values, which outlive the client inside this test.
        FakeServerClient f([&](const RecordedRequest &) { return CannedReply{status, body, contentType}; });
        if (error == QLatin1String("type")) {
            (void)failureOf<TypeError>(f.api.getMe());
            return;
        }
        const ApiException e = failureOf<ApiException>(f.api.getMe());
        QCOMPARE(e.statusCode(), status);
        QCOMPARE(e.error(), error);
        QCOMPARE(e.message(), message);
        QCOMPARE(e.fields().size(), fields);
        // For the first row this gives 'ApiException(404, not_found): No such channel.'
        QCOMPARE(e.toString(), QStringLiteral("ApiException(%1, %2): %3").arg(status).arg(error, message));
        if (fields == 2) {
            QCOMPARE(e.fields().at(0), (FieldError{QStringLiteral("username"), QStringLiteral("taken")}));
            QCOMPARE(e.fields().at(1), (FieldError{QStringLiteral("password"), QString()}));
        }
    }

    // A 5xx answer becomes a TransportFailure of kind badResponse that keeps the status and raw
    // body, not an ApiException, even when the body carries an error code.
    void serverErrorsAreTransportFailures()
    {
        FakeServerClient f([](const RecordedRequest &) {
            return CannedReply{503, J("{'error':'busy','message':'Try later.'}")};
        });
        const TransportFailure failure = failureOf<TransportFailure>(f.api.getMe());
        QCOMPARE(failure.kind(), TransportFailureKind::badResponse);
        QCOMPARE(failure.statusCode(), 503);
        QVERIFY(failure.responseBody().contains("busy"));
        // Operations that ignore the status still fail on a 5xx.
        QCOMPARE(failureOf<TransportFailure>(f.api.leaveVoice(QStringLiteral("c"))).kind(),
                 TransportFailureKind::badResponse);
    }

    // On a 200, an empty body or non-JSON text is a FormatError, and a list is a TypeError because
    // the answer must be an object. A list holding a non-object record is also a TypeError. An
    // object without the communities key decodes as an empty list.
    void successBodies()
    {
        FakeServerClient f;
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, {}}; });
        (void)failureOf<FormatError>(f.api.getMe());
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, "[]"}; });
        (void)failureOf<TypeError>(f.api.getMe());
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, "not json", "text/plain"}; });
        (void)failureOf<FormatError>(f.api.getMe());
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, J("{'communities':[{'id':'a'},3]}")}; });
        (void)failureOf<TypeError>(f.api.listCommunities());
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, J("{}")}; });
        QVERIFY(await(f.api.listCommunities()).isEmpty());
        // No result expected: a 204 without a body is a success.
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{204, {}}; });
        await(f.api.deleteChannel(QStringLiteral("c")));
    }

    // Pages are decoded from the answer's text by the fast parser: every answer
    // must fail as any other answer that must be an object does, in the same words.
    void pageAnswers_data()
    {
        // In answerLevel rows the error belongs to the whole answer, so pageAnswers also replays
        // them through getMe to show that page and object answers fail in the same words.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: a page with the ids below
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("answerLevel"); // an error of the answer, not of a record
        const QString notJson = QStringLiteral("FormatError: the server's answer is not JSON");
        QTest::newRow("page") << 200 << J("{'messages':[{'id':'m2'},{'id':'m1'}],'next_before_id':'m1'}") << QString() << QStringList{"m2", "m1"} << false;
        // A leading byte order mark is skipped before parsing.
        QTest::newRow("byte order mark") << 200 << QByteArray("\xef\xbb\xbf") + J("{'messages':[{'id':'m1'}]}") << QString() << QStringList{"m1"} << false;
        QTest::newRow("bad message") << 200 << J("{'messages':[{'id':5}]}") << QStringLiteral("TypeError: Message.id: expected a string, got a number") << QStringList() << false;
        QTest::newRow("no body") << 200 << QByteArray() << QStringLiteral("FormatError: the server answered 200 without a body") << QStringList() << true;
        QTest::newRow("list") << 200 << QByteArray("[]") << QStringLiteral("TypeError: the server's answer: expected an object, got a list") << QStringList() << true;
        QTest::newRow("text") << 200 << QByteArray("not json") << notJson << QStringList() << true;
        QTest::newRow("scalar") << 200 << QByteArray("42") << notJson << QStringList() << true;
        // Invalid UTF-8 inside one record's string fails the whole answer as not JSON, not as a
        // bad record.
        QTest::newRow("invalid UTF-8") << 200 << QByteArray("{\"messages\":[{\"body\":\"\xff\"}]}") << notJson << QStringList() << true;
        QTest::newRow("not found") << 404 << J("{'error':'not_found','message':'No such channel.'}") << QStringLiteral("ApiException(404, not_found): No such channel.") << QStringList() << true;
    }

    void pageAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QStringList, ids);
        QFETCH(bool, answerLevel);
        FakeServerClient f([&](const RecordedRequest &) { return CannedReply{status, body}; });
        // Turns the outcome into one comparable string. ApiException uses toString, and TypeError
        // and FormatError get a prefix. Success gives an empty string, so an unexpected success
        // fails the comparison. Any other exception type propagates.
        const auto errorOf = [](auto task) -> QString {
            try {
                velmora::test::await(std::move(task));
            } catch (const ApiException &e) {
                return e.toString();
            } catch (const TypeError &e) {
                return QStringLiteral("TypeError: ") + e.message();
            } catch (const FormatError &e) {
                return QStringLiteral("FormatError: ") + e.message();
            }
            return {};
        };
        if (error.isEmpty()) {
            QStringList got;
            // Ids are collected in answer order, so the comparison also checks that order is kept.
            for (const Message &m : await(f.api.listMessages(QStringLiteral("c"))).messages())
                got << m.id();
            QCOMPARE(got, ids);
            return;
        }
        QCOMPARE(errorOf(f.api.listMessages(QStringLiteral("c"))), error);
        // A bad record is an error of Message decoding and is not expected from getMe.
        if (answerLevel)
            QCOMPARE(errorOf(f.api.getMe()), error);
    }

    // checkScreenShare turns a 409 into a refused allowance with maxViewers 0 instead of throwing.
    // A 403 stays an ApiException, and a 200 decodes max_viewers. endCallSession returns no
    // verdict for 204, 404, 401 and 202, even when the body carries one. Only a 200 decodes it,
    // and a verdict given as a string is a TypeError.
    void screenShareAndVerdictStatuses()
    {
        int status = 409;
        QByteArray body = J("{'error':'busy'}");
        // status and body are captured by reference so the steps and the loop below can steer each
        // reply.
        FakeServerClient f([&](const RecordedRequest &) { return CannedReply{status, body}; });
        const ScreenShareAllowance refused = await(f.api.checkScreenShare(QStringLiteral("c")));
        QVERIFY(!refused.allowed());
        QCOMPARE(refused.maxViewers(), 0);
        status = 403;
        QCOMPARE(failureOf<ApiException>(f.api.checkScreenShare(QStringLiteral("c"))).statusCode(), 403);
        status = 200;
        body = J("{'allowed':true,'viewers':1,'max_viewers':3}");
        QCOMPARE(await(f.api.checkScreenShare(QStringLiteral("c"))).maxViewers(), 3);

        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const int quiet : {204, 404, 401, 202}) {
            status = quiet;
            body = quiet == 204 ? QByteArray() : QByteArray(J("{'verdict':{'rating':'poor'}}"));
            // The failure message names the status that returned a verdict.
            QVERIFY2(!await(f.api.endCallSession(QStringLiteral("call"), now)), QByteArray::number(quiet));
        }
        status = 200;
        body = J("{'verdict':{'rating':'poor','summary':'lossy'}}");
        const std::optional<CallVerdict> verdict = await(f.api.endCallSession(QStringLiteral("call"), now));
        QVERIFY(verdict && verdict->isPoor());
        body = J("{'verdict':'poor'}");
        (void)failureOf<TypeError>(f.api.endCallSession(QStringLiteral("call"), now));
    }

    // For attachments the error body is not read: a 404 with a JSON error still gives 'unknown'
    // and the default message. A success returns the raw bytes.
    void fetchAttachmentIgnoresErrorBodies()
    {
        FakeServerClient f([](const RecordedRequest &r) {
            if (r.target.endsWith("/missing"))
                return CannedReply{404, J("{'error':'gone','message':'Deleted.'}")};
            // The length 6 is explicit because the bytes contain a zero byte, which a plain C
            // string would stop at.
            return CannedReply{200, QByteArray("\x89PNG\0\1", 6), "image/png"};
        });
        const ApiException e = failureOf<ApiException>(f.api.fetchAttachment(QStringLiteral("/files/missing")));
        QCOMPARE(e.statusCode(), 404);
        QCOMPARE(e.error(), QStringLiteral("unknown"));
        QCOMPARE(e.message(), QStringLiteral("Something went wrong."));
        QCOMPARE(await(f.api.fetchAttachment(QStringLiteral("/files/a"))), QByteArray("\x89PNG\0\1", 6));
        // A relative attachment path gets the /api/v1 prefix; an absolute address on the server,
        // checked below, does not.
        QCOMPARE(f.server.requests().last().target, QByteArray("/api/v1/files/a"));
        // An absolute address of the server is used as it stands.
        await(f.api.fetchAttachment(f.server.origin() + QStringLiteral("/media/b.png")));
        QCOMPARE(f.server.requests().last().target, QByteArray("/media/b.png"));
    }

    void connectionRefused()
    {
        quint16 port = 0;
        {
            // Listening on port 0 lets the system pick a free port. The probe closes at the end of
            // the block, leaving nothing listening there, so the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        ApiClient api(AppConfig(QStringLiteral("http://127.0.0.1:%1").arg(port), true), nullptr, Logger());
        QCOMPARE(failureOf<TransportFailure>(api.getMe()).kind(), TransportFailureKind::connectionError);
    }

    void silentServerTimesOut()
    {
        // A 300 ms receive timeout against a server that never answers.
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{.silent = true}; },
                           std::chrono::milliseconds(300));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failureOf<TransportFailure>(f.api.getMe()).kind(), TransportFailureKind::receiveTimeout);
        // The 250 ms floor, a little under the 300 ms timeout, shows the failure came from waiting
        // and not from an immediate error.
        QVERIFY(timer.elapsed() >= 250);
    }

    void disposeCancelsRequestsInFlight()
    {
        // The 10 s timeout is far beyond the 100 ms dispose, so the failure can only be the
        // cancellation.
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{.silent = true}; },
                           std::chrono::milliseconds(10'000));
        QTimer::singleShot(100, &f.api, [&f] { f.api.dispose(); });
        QCOMPARE(failureOf<TransportFailure>(f.api.getMe()).kind(), TransportFailureKind::cancelled);
        // A request started after dispose fails as cancelled too.
        QCOMPARE(failureOf<TransportFailure>(f.api.getMe()).kind(), TransportFailureKind::cancelled);
    }

    void uploadStreamsTheFileAsOnePart()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        // 3*1024*1024+17 = 3145745 bytes.
        QByteArray content(3 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 % 251);
        file.write(content);
        file.flush();

        FakeServerClient f([](const RecordedRequest &) {
            return CannedReply{201, J("{'id':'att1','url':'/files/att1','content_type':'text/plain','size':3}")};
        });
        QList<std::pair<qint64, qint64>> progress;
        const Attachment attachment = await(f.api.uploadAttachment(
            file.fileName(), QStringLiteral("notes \"q\".txt"),
            [&progress](qint64 sent, qint64 total) { progress.append({sent, total}); }, CancelToken()));
        QCOMPARE(attachment.id(), QStringLiteral("att1"));

        const RecordedRequest &r = f.server.requests().last();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/api/v1/uploads"));
        QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        const QByteArray boundary =
            QString::fromLatin1(r.headers.value("content-type")).section(u"boundary="_qs, 1).remove(u'"').toLatin1();
        // The first blank line ends the part's headers. The text before it holds the opening
        // boundary line and the part headers.
        const qsizetype headerEnd = r.body.indexOf("\r\n\r\n");
        const QByteArray partHeaders = r.body.left(headerEnd);
        // Double quotes in the filename are sent as %22.
        QVERIFY(partHeaders.contains("Content-Disposition: form-data; name=\"file\"; filename=\"notes %22q%22.txt\""));
        // The part carries no content type of its own.
        QVERIFY(!partHeaders.toLower().contains("content-type"));
        const QByteArray payload = r.body.mid(headerEnd + 4, content.size());
        QCOMPARE(payload.size(), content.size());
        QVERIFY(payload == content);
        // The file is followed by CRLF and the closing boundary, so it is the only part.
        QVERIFY(r.body.mid(headerEnd + 4 + content.size()).startsWith("\r\n--" + boundary + "--"));

        QVERIFY(!progress.isEmpty());
        // Progress ends with sent equal to total. total is the whole multipart body from
        // content-length, which is larger than the file because of the boundary and part headers.
        QCOMPARE(progress.last().first, progress.last().second);
        QCOMPARE(progress.last().second, r.headers.value("content-length").toLongLong());
        QVERIFY(progress.last().second > content.size());
    }

    void cancelledUpload()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(QByteArray(64 * 1024, 'x'));
        file.flush();
        // The silent server holds the upload open so the cancel at 200 ms happens in flight.
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{.silent = true}; },
                           std::chrono::milliseconds(10'000));
        CancelToken cancel;
        // The copy in the lambda shares state with the original token, as the check on the
        // original afterwards shows. mutable allows calling cancel on the copy.
        QTimer::singleShot(200, &f.api, [cancel]() mutable { cancel.cancel(); });
        const TransportFailure failure =
            failureOf<TransportFailure>(f.api.uploadAttachment(file.fileName(), QStringLiteral("x"), {}, cancel));
        QVERIFY(failure.isCancelled());
        QVERIFY(cancel.isCancelled());
        // A token that is already cancelled sends nothing.
        f.server.clear();
        QVERIFY(failureOf<TransportFailure>(f.api.uploadAttachment(file.fileName(), QStringLiteral("x"), {}, cancel))
                    .isCancelled());
        // An upload with a token that is already cancelled reaches the server not at all.
        QVERIFY(f.server.requests().isEmpty());
    }

    // A file that does not exist fails as a TransportFailure of kind unknown, with nothing sent.
    void missingUploadFile()
    {
        FakeServerClient f;
        const TransportFailure failure = failureOf<TransportFailure>(
            f.api.uploadAttachment(QStringLiteral("/nonexistent/velmora/file"), QStringLiteral("f"), {}, CancelToken()));
        QCOMPARE(failure.kind(), TransportFailureKind::unknown);
        QVERIFY(f.server.requests().isEmpty());
    }
};

VELMORA_TEST(TestApiTransport)

#include "test_api_transport.moc"
