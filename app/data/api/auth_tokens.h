#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velmora {

// The tokens of a sign-in, registration or refresh answer (the object under "tokens").
struct AuthTokens {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt; // as sent; 900 seconds from arrival when absent or unparseable

    static AuthTokens fromJson(const QJsonObject &json);
};

} // namespace velmora
