#pragma once

// SHA-256 of installer files, and the one way two digests are compared.

#include <QCoro/QCoroTask>
#include <QString>

namespace velmora {

// The lower-case hexadecimal SHA-256 of the file's bytes, read in pieces.
// Throws std::runtime_error when the file cannot be read.
QString sha256OfFile(const QString &path);

// The same on a worker thread: the calling thread stays free while a large
// file is read and hashed.
QCoro::Task<QString> sha256OfFileAsync(QString path);

// A published digest (either letter case) against a computed one: equal length
// and every character equal, always comparing all of them.
bool sameDigest(const QString &published, const QString &computed);

} // namespace velmora
