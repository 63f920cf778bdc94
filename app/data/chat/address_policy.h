#pragma once

// Which addresses a link preview may reach. A page the user links to can send
// the preview fetcher anywhere (by redirect or by what its name resolves to);
// addresses inside the user's machine or network are off limits unless the
// user's own link names such a host.

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace velmora {

// Loopback, private (10/8, 172.16/12, 192.168/16), link-local (169.254/16,
// fe80::/10), shared (100.64/10), unique-local (fc00::/7), multicast,
// unspecified, broadcast and other reserved ranges, IPv4-mapped forms included.
bool isNonPublicAddress(const QHostAddress &address);

// The host part of a link, as it is written, names a non-public place: an
// address literal of those ranges, "localhost" or a name below ".localhost".
bool namesNonPublicHost(const QUrl &url);

// The host of a link for comparisons (lower case, no brackets).
QString normalizedHost(const QUrl &url);

} // namespace velmora
