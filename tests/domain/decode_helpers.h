#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The object of a JSON text written in a test table, with single quotes for
// double ones (moc misreads raw string literals that hold "//").
inline QJsonObject obj(QByteArray text)
{
    text.replace('\'', '"');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad JSON in a test table: %s", text.constData());
    return document.object();
}
