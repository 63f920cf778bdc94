/*
 * Builds AuthTokens from a "tokens" object, reading both token strings and falling back on an
 * expiry 900 seconds after arrival.
 */
#include "data/api/auth_tokens.h"

#include "domain/json_reader.h"

namespace velmora {

using namespace Qt::StringLiterals;

AuthTokens AuthTokens::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "AuthTokens");
    AuthTokens tokens;
    tokens.accessToken = r.string("access_token"_L1);
    tokens.refreshToken = r.string("refresh_token"_L1);
    const std::optional<QString> expires = r.optionalString("expires_at"_L1);
    const QDateTime parsed = expires ? JsonReader::parseTimestamp(*expires) : QDateTime();
    // A missing expires_at and an unparseable one both give an invalid QDateTime, so both take the
    // fallback: arrival at 10:00:00 expires at 10:15:00.
    tokens.expiresAt = parsed.isValid() ? parsed : QDateTime::currentDateTimeUtc().addSecs(900);
    return tokens;
}

} // namespace velmora
