/*
 * Classifies addresses and link hosts for the link-preview checks. isNonPublicAddress first
 * unwraps IPv4-mapped IPv6 addresses. It then tests Qt's own address categories and finally
 * explicit range lists for each protocol. namesNonPublicHost looks only at what the link's host
 * says, without resolving it.
 */
#include "data/chat/address_policy.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

bool inSubnet(const QHostAddress &address, const char *subnet)
{
    return address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(subnet)));
}

} // namespace

bool isNonPublicAddress(const QHostAddress &input)
{
    // An unparsed address counts as non-public, so it is refused.
    if (input.isNull())
        return true;
    QHostAddress address = input;
    // ::ffff:a.b.c.d is the IPv4 address a.b.c.d.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    if (address.isLoopback() || address.isMulticast() || address.isBroadcast() || address.isLinkLocal()
        || address.isSiteLocal() || address.isUniqueLocalUnicast())
        return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        static const char *const ranges[] = {"0.0.0.0/8",     "10.0.0.0/8",      "100.64.0.0/10",
                                             "127.0.0.0/8",   "169.254.0.0/16",  "172.16.0.0/12",
                                             "192.0.0.0/24",  "192.168.0.0/16",  "198.18.0.0/15",
                                             "224.0.0.0/4",   "240.0.0.0/4"};
        for (const char *range : ranges)
            if (inSubnet(address, range))
                return true;
        return false;
    }
    static const char *const ranges[] = {"::/128", "::1/128", "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8",
                                         "100::/64"};
    for (const char *range : ranges)
        if (inSubnet(address, range))
            return true;
    return false;
}

QString normalizedHost(const QUrl &url)
{
    // "Example.COM." becomes "example.com"; QUrl returns an IPv6 host without its brackets.
    QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

bool namesNonPublicHost(const QUrl &url)
{
    const QString host = normalizedHost(url);
    // No host names nothing non-public.
    if (host.isEmpty())
        return false;
    if (host == "localhost"_L1 || host.endsWith(".localhost"_L1))
        return true;
    // A name that is not an address literal parses as null and passes here; resolving it is left
    // to the caller.
    const QHostAddress literal(host);
    return !literal.isNull() && isNonPublicAddress(literal);
}

} // namespace velmora
