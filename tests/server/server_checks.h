#pragma once

// Checks shared by the server's test classes.

#include "dev_server_fixture.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QtTest>

namespace velmora::test {

using Reply = DevServerFixture::Reply;

// A refusal carries a JSON object with string "error" and "message".
inline bool isErrorBody(const Reply &r)
{
    const QJsonObject o = r.json();
    return o.value(QStringLiteral("error")).isString() && o.value(QStringLiteral("message")).isString() &&
           !o.value(QStringLiteral("error")).toString().isEmpty();
}

// The "field" of every entry of "fields", sorted.
inline QStringList fieldsOf(const Reply &r)
{
    QStringList out;
    for (const auto &f : r.json().value(QStringLiteral("fields")).toArray())
        out.append(f.toObject().value(QStringLiteral("field")).toString());
    out.sort();
    return out;
}

inline QJsonArray listOf(const Reply &r, const QString &key)
{
    return r.json().value(key).toArray();
}

inline QString describe(const Reply &r)
{
    return QStringLiteral("status %1: %2").arg(r.status).arg(QString::fromUtf8(r.body.left(400)));
}

} // namespace velmora::test

// Compares statuses and prints the body when they differ. The reply expression
// (often the request itself) is evaluated exactly once.
#define VELMORA_EXPECT_STATUS(reply, expected)                                                               \
    do {                                                                                                     \
        const ::velmora::test::Reply &velmoraReply_ = (reply);                                               \
        QVERIFY2(velmoraReply_.status == (expected), qPrintable(::velmora::test::describe(velmoraReply_)));  \
    } while (false)
