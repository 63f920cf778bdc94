// The timeline's rows: grouping by author within five whole minutes, the
// "NEW" line (none, clamped, anchored to its message while new ones arrive),
// timestamps in the English (United States) form, and exactly-once merging.

#include "test_registry.h"

#include "features/chat/timeline.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QtTest>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime base = QDateTime(QDate(2026, 12, 14), QTime(15, 0), Qt::UTC);

Message message(const QString &id, const QString &author, qint64 secondsAfterBase, const QString &body = u"x"_s)
{
    return Message::fromJson({{"id", id},
                              {"channel_id", "c"},
                              {"author_id", author},
                              {"author_display_name", author},
                              {"body", body},
                              {"created_at", base.addSecs(secondsAfterBase).toString(Qt::ISODateWithMs)}});
}

// "d" for the divider; otherwise the id, with "+" when it continues the one above.
QStringList shape(const QList<TimelineRow> &rows)
{
    QStringList out;
    for (const TimelineRow &r : rows)
        out.append(r.kind == TimelineRow::Kind::divider ? u"d"_s : r.message.id() + (r.continuation ? u"+"_s : u""_s));
    return out;
}

} // namespace

class TestTimeline : public QObject {
    Q_OBJECT

private slots:
    void rows_data()
    {
        QTest::addColumn<QList<Message>>("messages"); // newest first
        QTest::addColumn<int>("divider");
        QTest::addColumn<QStringList>("expected");

        const QList<Message> three{message(u"c"_s, u"ann"_s, 120), message(u"b"_s, u"ann"_s, 60),
                                   message(u"a"_s, u"ann"_s, 0)};
        QTest::newRow("same author, one group") << three << 0 << QStringList{u"c+"_s, u"b+"_s, u"a"_s};
        QTest::newRow("divider count 0: no line") << three << 0 << QStringList{u"c+"_s, u"b+"_s, u"a"_s};
        QTest::newRow("divider 1: the newest starts a group under the line")
            << three << 1 << QStringList{u"c"_s, u"d"_s, u"b+"_s, u"a"_s};
        QTest::newRow("divider 3 of 2 loaded: clamped above both")
            << QList<Message>{message(u"b"_s, u"ann"_s, 60), message(u"a"_s, u"ann"_s, 0)} << 3
            << QStringList{u"b+"_s, u"a"_s, u"d"_s};
        QTest::newRow("4:59 groups") << QList<Message>{message(u"b"_s, u"ann"_s, 299), message(u"a"_s, u"ann"_s, 0)}
                                     << 0 << QStringList{u"b+"_s, u"a"_s};
        QTest::newRow("5:00 does not") << QList<Message>{message(u"b"_s, u"ann"_s, 300), message(u"a"_s, u"ann"_s, 0)}
                                       << 0 << QStringList{u"b"_s, u"a"_s};
        QTest::newRow("another author does not")
            << QList<Message>{message(u"b"_s, u"bob"_s, 10), message(u"a"_s, u"ann"_s, 0)} << 0
            << QStringList{u"b"_s, u"a"_s};
        QTest::newRow("empty") << QList<Message>{} << 2 << QStringList{};
    }
    void rows()
    {
        QFETCH(QList<Message>, messages);
        QFETCH(int, divider);
        QFETCH(QStringList, expected);
        QCOMPARE(shape(timelineRows(messages, divider)), expected);
    }

    // Placed above the oldest unread message, the line stays there as new
    // messages arrive below it, and moves down when an older page brings the
    // unread messages it could not reach.
    void dividerStaysOnItsMessage()
    {
        Timeline t;
        // Every change is checked as a view would see it.
        QAbstractItemModelTester tester(&t.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        t.replace({message(u"c"_s, u"ann"_s, 120), message(u"b"_s, u"bob"_s, 60), message(u"a"_s, u"ann"_s, 0)});
        t.setDividerCount(2);
        QCOMPARE(shape(t.model().items()), (QStringList{u"c"_s, u"b"_s, u"d"_s, u"a"_s}));
        QVERIFY(t.prepend(message(u"e"_s, u"ann"_s, 500)));
        QVERIFY(t.prepend(message(u"f"_s, u"ann"_s, 510)));
        QCOMPARE(shape(t.model().items()), (QStringList{u"f+"_s, u"e"_s, u"c"_s, u"b"_s, u"d"_s, u"a"_s}));

        Timeline clamped;
        QAbstractItemModelTester clampedTester(&clamped.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        clamped.replace({message(u"z"_s, u"ann"_s, 1000), message(u"y"_s, u"ann"_s, 900)});
        clamped.setDividerCount(3);
        QCOMPARE(clamped.dividerPosition(), std::optional<int>(2));
        clamped.appendOlder({message(u"x"_s, u"ann"_s, 800), message(u"w"_s, u"ann"_s, 700)});
        QCOMPARE(clamped.dividerPosition(), std::optional<int>(3));
        QCOMPARE(shape(clamped.model().items()), (QStringList{u"z+"_s, u"y+"_s, u"x"_s, u"d"_s, u"w"_s}));
    }

    // Each id once whichever way it comes; an own message goes in by its time.
    void mergesById()
    {
        Timeline t;
        QAbstractItemModelTester tester(&t.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        t.replace({message(u"b"_s, u"ann"_s, 60), message(u"a"_s, u"ann"_s, 0), message(u"a"_s, u"ann"_s, 0)});
        QCOMPARE(t.size(), 2);
        QVERIFY(!t.prepend(message(u"b"_s, u"ann"_s, 60)));
        t.appendOlder({message(u"a"_s, u"ann"_s, 0), message(u"0"_s, u"ann"_s, -60)});
        QCOMPARE(t.size(), 3);
        QVERIFY(t.prepend(message(u"d"_s, u"bob"_s, 200)));
        QVERIFY(t.insertOrdered(message(u"c"_s, u"ann"_s, 100)));
        QVERIFY(!t.insertOrdered(message(u"c"_s, u"ann"_s, 100)));
        QCOMPARE(shape(t.model().items()), (QStringList{u"d"_s, u"c+"_s, u"b+"_s, u"a+"_s, u"0"_s}));
        QVERIFY(t.markDeleted(u"c"_s));
        QVERIFY(t.messages()[1].isDeleted());
        QVERIFY(!t.markDeleted(u"nope"_s));
        QCOMPARE(t.model().rowCount(), 5);
    }

    void timestamps_data()
    {
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        const QDateTime today(QDate(2026, 12, 14), QTime(15, 7));
        QTest::newRow("today") << today << today.addSecs(3600) << u"3:07 PM"_s;
        QTest::newRow("morning") << QDateTime(QDate(2026, 12, 14), QTime(9, 5)) << today << u"9:05 AM"_s;
        QTest::newRow("yesterday 23:59") << QDateTime(QDate(2026, 12, 13), QTime(23, 59)) << today
                                         << u"Dec 13 11:59 PM"_s;
        QTest::newRow("another year") << QDateTime(QDate(2025, 1, 2), QTime(0, 1)) << today << u"Jan 2 12:01 AM"_s;
    }
    void timestamps()
    {
        QFETCH(QDateTime, created);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(formatMessageTimestamp(created, now), expected);
    }
};

VELMORA_TEST(TestTimeline)
#include "test_timeline.moc"
