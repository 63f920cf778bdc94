/*
 * Prepares a data folder for development and prints credentials and an invite. It creates the
 * folder and opens the database, then writes the media policy file if it is missing. Inside one
 * transaction it creates the owner account, a community and a voice channel, but only when no user
 * named owner exists. It then adds a fresh invite to the owner's oldest community.
 */
#include "core/seed.h"

#include "auth/crypto.h"
#include "auth/session_service.h"
#include "core/clock.h"
#include "core/media_policy.h"
#include "routes/routes.h"
#include "store/database.h"

#include <QDir>

namespace devserver {

namespace {

const QString kOwnerName = QStringLiteral("owner");

} // namespace

int runSeed(const ServerConfig &config, QTextStream &out)
{
    // mkpath also succeeds when the folder already exists, so a second run continues.
    if (!QDir().mkpath(config.dataDir)) {
        QTextStream(stderr) << "devserver: cannot create the data folder" << Qt::endl;
        return 1;
    }
    Database db(config.databasePath());
    SessionService sessions(db, config);
    mediapolicy::writeDefaultsIfMissing(config);

    Transaction tx(db);
    // An invalid QVariant means there is no row yet; this username lookup keeps a rerun from
    // creating a second owner.
    QVariant ownerId = db.scalar(QStringLiteral("SELECT id FROM users WHERE username = ?"), {kOwnerName});
    if (!ownerId.isValid()) {
        const QString password = crypto::newPassword();
        ownerId = sessions.createUser(kOwnerName, QStringLiteral("Owner"), password, true);
        const QString communityId =
            createCommunityRow(db, ownerId.toString(), QStringLiteral("Velmora Dev"), QString());
        createChannelRow(db, communityId, QStringLiteral("Lounge"), QStringLiteral("voice"), QString());
        // Meant for the developer who runs the seed: the only time the password is shown.
        out << "username: " << kOwnerName << Qt::endl;
        out << "password: " << password << Qt::endl;
    } else {
        out << "username: " << kOwnerName << " (already seeded; password printed on the first run)"
            << Qt::endl;
    }
    // On a rerun this finds the community from the first run, since it takes the owner's earliest
    // by creation time.
    const QVariant communityId =
        db.scalar(QStringLiteral("SELECT id FROM communities WHERE owner_id = ? ORDER BY created_ms LIMIT 1"),
                  {ownerId});
    if (!communityId.isValid()) {
        // Returns before commit, so nothing from this run is committed.
        QTextStream(stderr) << "devserver: the owner has no community to invite to" << Qt::endl;
        return 1;
    }
    // Each run adds one more invite row, so every run prints a different code.
    const QString code = createInviteRow(db, communityId.toString(), ownerId.toString(), 168, 1).code;
    tx.commit();
    // Printed only after commit, so the shown ids exist in the committed data.
    out << "community: " << communityId.toString() << Qt::endl;
    out << "invite: " << code << Qt::endl;
    return 0;
}

} // namespace devserver
