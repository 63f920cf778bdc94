/*
 * Writes pasted image bytes to uniquely named files and records each path it wrote in m_files. It
 * deletes those files on discard or destruction and leaves any other path alone. The static sweep
 * works on a folder without any instance, removing leftover pasted files past an age.
 */
#include "data/chat/pasted_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace velmora {

using namespace Qt::StringLiterals;

PastedImageFiles::PastedImageFiles(QString folder) : m_folder(std::move(folder)) {}

PastedImageFiles::~PastedImageFiles()
{
    discardAll();
}

QString PastedImageFiles::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/outgoing"_L1;
}

std::optional<QString> PastedImageFiles::write(const QByteArray &png)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder))
        return std::nullopt;
    const QString stem = u"pasted-%1"_s.arg(QDateTime::currentMSecsSinceEpoch());
    // Two pastes in one millisecond get different names; an existing file is never reused.
    for (int n = 0; n < 1000; ++n) {
        QString path = m_folder + u'/' + stem + (n == 0 ? QString() : u"-%1"_s.arg(n)) + ".png"_L1;
        QFile file(path);
        // NewOnly fails on an existing name, so the next suffix is tried. After 1000 failed opens,
        // whatever the cause, nothing is written.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const bool written = file.write(png) == png.size();
        file.close();
        // A short write removes the partial file, which is never recorded.
        if (!written) {
            QFile::remove(path);
            return std::nullopt;
        }
        m_files.insert(path);
        return path;
    }
    return std::nullopt;
}

void PastedImageFiles::discard(const QString &path)
{
    if (!m_files.remove(path))
        return;
    QFile::remove(path); // a failure leaves the file to the next start's sweep
}

void PastedImageFiles::discardAll()
{
    // This loops over a copy because discard removes each path from m_files.
    const QSet<QString> files = m_files;
    for (const QString &path : files)
        discard(path);
}

int PastedImageFiles::sweep(const QString &folder, std::chrono::hours age, const QDateTime &now)
{
    // Example: the default 24 hours moves the cutoff 86400 seconds back. Only removals that
    // succeed are counted.
    const QDateTime cutoff = now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(age).count());
    int removed = 0;
    const QFileInfoList files =
        QDir(folder).entryInfoList({u"pasted-*.png"_s}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (file.lastModified().toUTC() < cutoff && QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace velmora
