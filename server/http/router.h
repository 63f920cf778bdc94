#pragma once

#include "http/http_types.h"

#include <functional>
#include <vector>

namespace devserver {

using Handler = std::function<Response(Request &)>;

enum class Access { Public, SignedIn };

struct Route {
    Method method;
    QStringList segments; // "{name}" captures one segment
    Access access;
    qint64 maxBody;
    Handler handler;
};

// Matches a method and a decoded path against registered patterns such as
// "/channels/{channelId}/messages". Every captured segment must be non-empty.
class Router {
public:
    static constexpr qint64 kDefaultMaxBody = 1024 * 1024;

    void add(Method method, const QString &pattern, Access access, Handler handler,
             qint64 maxBody = kDefaultMaxBody);

    struct Match {
        const Route *route = nullptr;
        bool pathKnown = false; // some route has this path, with another method
        QHash<QString, QString> params;
    };
    Match match(Method method, const QString &path) const;

private:
    std::vector<Route> m_routes;
};

} // namespace devserver
