/*
 * Stores routes as pre-split path segments and, for a method and path, finds a registered route
 * whose segments all match, where "{name}" segments capture the matching path part. match checks
 * every route. A path that fits any route sets pathKnown even when the method differs, so a caller
 * can tell an unknown path from a wrong method.
 */
#include "http/router.h"

namespace devserver {

namespace {

QStringList splitPath(const QString &path)
{
    // Empty parts are dropped, so "/a//b/" and "a/b" both split into the same two segments.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool matchSegments(const QStringList &pattern, const QStringList &parts, QHash<QString, QString> &params)
{
    if (pattern.size() != parts.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString &p = pattern[i];
        if (p.startsWith(QLatin1Char('{')) && p.endsWith(QLatin1Char('}')))
            params.insert(p.mid(1, p.size() - 2), parts[i]);
        else if (p != parts[i])
            return false;
    }
    return true;
}

} // namespace

void Router::add(Method method, const QString &pattern, Access access, Handler handler, qint64 maxBody)
{
    m_routes.push_back(Route{method, splitPath(pattern), access, maxBody, std::move(handler)});
}

Router::Match Router::match(Method method, const QString &path) const
{
    Match result;
    const QStringList parts = splitPath(path);
    // Literal segments win over captures: "/uploads/limits" is not an upload id.
    int bestLiterals = -1;
    for (const Route &route : m_routes) {
        QHash<QString, QString> params;
        if (!matchSegments(route.segments, parts, params))
            continue;
        result.pathKnown = true;
        if (route.method != method)
            continue;
        // Literals are segments minus captures: "/uploads/limits" has 2 and "/uploads/{id}" has 1,
        // so the first wins. On a tie the route added earlier stays.
        const int literals = int(route.segments.size() - params.size());
        if (literals > bestLiterals) {
            bestLiterals = literals;
            result.route = &route;
            result.params = params;
        }
    }
    return result;
}

} // namespace devserver
