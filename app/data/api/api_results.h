#pragma once

#include "data/api/auth_tokens.h"
#include "domain/media_policy.h"
#include "domain/user.h"

#include <QJsonObject>
#include <QString>

namespace velmora {

// The answer of a sign-in or registration.
struct AuthResult {
    User user;
    AuthTokens tokens;

    static AuthResult fromJson(const QJsonObject &json);
};

// What the server accepts as attachments.
struct UploadLimits {
    qint64 maxBytes = 0;
    qint64 maxPerMessage = 1;

    static UploadLimits fromJson(const QJsonObject &json);
};

// What a client needs to join a voice channel's media room.
struct VoiceCredentials {
    QString token;   // access token of the media server
    QString url;     // the media server's address
    QString e2eeKey; // shared key of the call's end-to-end encryption
    MediaPolicy policy;
    bool canScreenShare = false;

    // `modeOrder`: the policy's share modes in the order of the answer's text.
    static VoiceCredentials fromJson(const QJsonObject &json, const QStringList &modeOrder = {});
};

} // namespace velmora
