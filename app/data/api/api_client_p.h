#pragma once

// Helpers shared by the files of ApiClient's implementation.

#include "data/api/rest_transport.h"

#include <QJsonObject>
#include <QString>

namespace velmora::apiDetail {

// An identifier as one path segment: escaped, so that no value can reach
// another path or add a query; "." and ".." are refused (FormatError).
QString seg(const QString &id);

// The body of a success answer that must carry one.
const QByteArray &successBody(const HttpResponse &response);

// The JSON object of a success answer that must carry one.
QJsonObject successObject(const HttpResponse &response);

} // namespace velmora::apiDetail
