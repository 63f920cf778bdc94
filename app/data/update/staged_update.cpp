#include "data/update/staged_update.h"

#include "data/update/checked_number.h"
#include "data/update/sha256_file.h"
#include "domain/json_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

namespace velmora {

using namespace Qt::StringLiterals;

QJsonObject StagedUpdate::toJson() const
{
    return QJsonObject{{"build"_L1, double(build)},
                       {"version"_L1, version},
                       {"installer"_L1, installer},
                       {"sha256"_L1, sha256}};
}

std::optional<StagedUpdate> StagedUpdate::fromJson(const QJsonObject &json)
{
    const JsonReader reader(json, "staged update");
    const std::optional<double> build = reader.optionalReal("build"_L1);
    const std::optional<QString> installer = reader.optionalString("installer"_L1);
    const std::optional<QString> sha256 = reader.optionalString("sha256"_L1);
    const QString version = reader.string("version"_L1);
    if (!build || !installer || !sha256)
        return std::nullopt;
    return StagedUpdate{checkedWholeNumber(*build, "staged update.build"), version, *installer, *sha256};
}

QString stagedFilenameFor(const QString &address)
{
    // The segment is cut from the encoded path and decoded after: an encoded
    // slash belongs to the name (and becomes "_" like every other such character).
    const QString path = QUrl(address).path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    QString name = QUrl::fromPercentEncoding((slash < 0 ? path : path.mid(slash + 1)).toUtf8());
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool safe = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                          u == u'.' || u == u'_' || u == u'-';
        if (!safe)
            c = u'_';
    }
    bool onlyDots = true;
    for (const QChar c : name)
        onlyDots = onlyDots && c == u'.';
    if (name.isEmpty() || onlyDots)
        return u"update.bin"_s;
    return name;
}

QString UpdateStaging::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/updates"_L1;
}

UpdateStaging::UpdateStaging(QString directory, Logger logger)
    : m_directory(QDir::cleanPath(QDir(directory).absolutePath())), m_logger(std::move(logger))
{}

QString UpdateStaging::pathFor(const QString &fileName) const
{
    if (!QDir().mkpath(m_directory))
        throw std::runtime_error(u"could not create %1"_s.arg(m_directory).toStdString());
    return m_directory + u'/' + fileName;
}

QString UpdateStaging::recordPath() const
{
    return m_directory + u'/' + recordName;
}

bool UpdateStaging::holds(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isAbsolute() && QDir::cleanPath(info.absolutePath()) == m_directory &&
           info.fileName() != recordName && info.fileName() != ".."_L1 && info.fileName() != "."_L1;
}

bool UpdateStaging::record(const StagedUpdate &staged, QString *error) const
{
    QString reason;
    try {
        QSaveFile file(pathFor(recordName));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = QJsonDocument(staged.toJson()).toJson(QJsonDocument::Compact);
        if (file.write(bytes) != bytes.size())
            throw std::runtime_error(file.errorString().toStdString());
        // The old record stays whole until the new one is complete on disk.
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        m_logger.info(u"update: staged build %1"_s.arg(staged.build));
        return true;
    } catch (const std::exception &e) {
        reason = errorText(e);
    }
    m_logger.warning(u"update: could not record the staged update: "_s + reason);
    if (error)
        *error = reason;
    return false;
}

std::optional<StagedUpdate> UpdateStaging::readRecord() const
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // A record is a few hundred bytes; anything far larger is not one.
    const QByteArray bytes = file.read(64 * 1024);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        throw std::runtime_error("the record is not a JSON object");
    std::optional<StagedUpdate> staged = StagedUpdate::fromJson(document.object());
    // A record may only ever point at a file of this folder: a changed record
    // must not make the program run or delete anything else.
    if (staged && !holds(staged->installer))
        return std::nullopt;
    return staged;
}

QCoro::Task<std::optional<StagedUpdate>> UpdateStaging::pending(qint64 currentBuild) const
{
    if (!QFileInfo::exists(recordPath()))
        co_return std::nullopt;
    QString failure;
    try {
        const std::optional<StagedUpdate> staged = readRecord();
        if (!staged)
            co_return std::nullopt;
        if (currentBuild >= staged->build) {
            clear();
            co_return std::nullopt;
        }
        if (QFileInfo(staged->installer).isFile()) {
            const QString digest = co_await sha256OfFileAsync(staged->installer);
            if (sameDigest(staged->sha256, digest))
                co_return staged;
            m_logger.severe(u"update: staged installer no longer matches its checksum, discarding"_s);
        }
        clear();
        co_return std::nullopt;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    m_logger.warning(u"update: could not read the staged update: "_s + failure);
    co_return std::nullopt;
}

void UpdateStaging::clear(Installer installer) const
{
    std::optional<StagedUpdate> staged;
    const QString path = recordPath();
    if (QFileInfo::exists(path)) {
        try {
            staged = readRecord();
            QFile record(path);
            if (!record.remove())
                throw std::runtime_error(record.errorString().toStdString());
        } catch (const std::exception &e) {
            m_logger.fine(u"update: could not clear the staged record: "_s + errorText(e));
        }
    }
    if (installer == Installer::Keep || !staged || !QFileInfo::exists(staged->installer))
        return;
    QFile file(staged->installer);
    if (!file.remove())
        m_logger.fine(u"update: installer still in use, leaving it for next launch: "_s + file.errorString());
}

void UpdateStaging::sweep() const
{
    if (QFileInfo::exists(recordPath()))
        return;
    const QDir dir(m_directory);
    if (!dir.exists())
        return;
    // Installers are not all ".exe": everything but the record goes.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.remove()) {
            m_logger.fine(u"update: could not sweep old installers: "_s + file.errorString());
            return;
        }
    }
}

} // namespace velmora
