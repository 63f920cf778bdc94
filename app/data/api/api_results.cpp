/*
 * Parses three server answers. AuthResult is built from its nested user and tokens objects,
 * UploadLimits keeps two counts, and VoiceCredentials checks its required strings before parsing
 * the media policy.
 */
#include "data/api/api_results.h"

#include "domain/json_reader.h"

namespace velmora {

using namespace Qt::StringLiterals;

AuthResult AuthResult::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "AuthResult");
    return {User::fromJson(r.object("user"_L1)), AuthTokens::fromJson(r.object("tokens"_L1))};
}

UploadLimits UploadLimits::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "UploadLimits");
    UploadLimits limits;
    limits.maxBytes = r.integer("max_bytes"_L1, 0);
    limits.maxPerMessage = r.integer("max_per_message"_L1, 1);
    (void)r.strings("inline_content_types"_L1);
    (void)r.strings("allowed_content_types"_L1);
    // The two content-type lists are read and their values dropped; UploadLimits keeps only the
    // two counts.
    return limits;
}

VoiceCredentials VoiceCredentials::fromJson(const QJsonObject &json, const QStringList &modeOrder)
{
    const JsonReader r(json, "VoiceCredentials");
    VoiceCredentials credentials;
    // The third argument of each call names what the value is needed for. Room and expires_at are
    // only validated, never kept.
    credentials.token = _requireNonEmpty(json, u"token"_s, u"authenticate with the voice server"_s);
    credentials.url = _requireNonEmpty(json, u"url"_s, u"reach the voice server"_s);
    credentials.e2eeKey = _requireNonEmpty(json, u"e2ee_key"_s, u"encrypt the call"_s);
    r.validateString("room"_L1);
    r.validateString("expires_at"_L1);
    // modeOrder is handed on unchanged, so the policy's share modes follow the answer's text
    // order.
    credentials.policy = MediaPolicy::fromJson(r.object("policy"_L1), modeOrder);
    credentials.canScreenShare = r.boolean("can_screen_share"_L1, false);
    return credentials;
}

} // namespace velmora
