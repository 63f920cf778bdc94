/*
 * Builds and removes a tc setup on the loopback device. An htb root sends unmatched traffic to a
 * very wide class, while a u32 filter sends UDP addressed to the ICE address into a rate-limited
 * class with a short pfifo queue. apply checks the environment, clears any earlier setup, then
 * runs the steps in order, each using handles made by the steps before it. Deleting the root qdisc
 * removes its classes, queue and filter together.
 */
#include "media_path_throttle.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// Runs tc; the error text when it fails.
QString tc(const QStringList &arguments)
{
    QProcess process;
    // Merged channels put tc's error text into the output that the failure message quotes.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("tc"), arguments);
    if (!process.waitForFinished(10000))
        return QStringLiteral("tc did not finish: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("tc %1: %2")
            .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
    return {};
}

} // namespace

QString MediaPathThrottle::unavailableReason()
{
    // Only the private namespace's loopback: never the machine's own.
    if (qEnvironmentVariable("VELMORA_NETNS") != QLatin1String("1"))
        return QStringLiteral("not inside the tests' private network namespace");
    if (qEnvironmentVariable("VELMORA_ICE_ADDRESS").isEmpty())
        return QStringLiteral("no ICE address");
    if (QStandardPaths::findExecutable(QStringLiteral("tc")).isEmpty())
        return QStringLiteral("tc is not installed");
    return {};
}

MediaPathThrottle::~MediaPathThrottle()
{
    remove();
}

bool MediaPathThrottle::apply(int kbit, int queuePackets)
{
    // When the environment rules throttling out, errorString reports that reason.
    m_error = unavailableReason();
    if (!m_error.isEmpty())
        return false;
    // Clears an earlier apply first, because adding a second root qdisc to the device would fail.
    remove();
    // /32 restricts the filter to that one host. Example: apply(300, 10) gives class 1:20 a rate
    // and ceiling of 300kbit behind a 10-packet queue.
    const QString address = qEnvironmentVariable("VELMORA_ICE_ADDRESS") + QStringLiteral("/32");
    // Everything else keeps a class far wider than loopback needs; UDP to the
    // ICE address gets the narrow one.
    const QList<QStringList> steps{
        {u"qdisc"_s, u"add"_s, u"dev"_s, u"lo"_s, u"root"_s, u"handle"_s, u"1:"_s, u"htb"_s, u"default"_s,
         u"10"_s},
        {u"class"_s, u"add"_s, u"dev"_s, u"lo"_s, u"parent"_s, u"1:"_s, u"classid"_s, u"1:10"_s, u"htb"_s,
         u"rate"_s, u"10gbit"_s},
        {u"class"_s, u"add"_s, u"dev"_s, u"lo"_s, u"parent"_s, u"1:"_s, u"classid"_s, u"1:20"_s, u"htb"_s,
         u"rate"_s, QStringLiteral("%1kbit").arg(kbit), u"ceil"_s, QStringLiteral("%1kbit").arg(kbit)},
        {u"qdisc"_s, u"add"_s, u"dev"_s, u"lo"_s, u"parent"_s, u"1:20"_s, u"handle"_s, u"20:"_s, u"pfifo"_s,
         u"limit"_s, QString::number(queuePackets)},
        {u"filter"_s, u"add"_s, u"dev"_s, u"lo"_s,    u"parent"_s, u"1:"_s,       u"protocol"_s, u"ip"_s,
         u"prio"_s,   u"1"_s,   u"u32"_s, u"match"_s, u"ip"_s,     u"protocol"_s, u"17"_s,       u"0xff"_s,
         u"match"_s,  u"ip"_s,  u"dst"_s, address,    u"flowid"_s, u"1:20"_s},
    };
    // Set before the first step so a setup that fails partway is still deleted.
    m_applied = true;
    for (const QStringList &step : steps) {
        m_error = tc(step);
        if (!m_error.isEmpty()) {
            // The partial setup is removed, but m_error keeps the failing step's message for
            // errorString.
            remove();
            return false;
        }
    }
    return true;
}

void MediaPathThrottle::remove()
{
    if (!m_applied)
        return;
    // Cleared before deleting, so a failed delete is not retried by later calls or by the
    // destructor.
    m_applied = false;
    (void)tc({u"qdisc"_s, u"del"_s, u"dev"_s, u"lo"_s, u"root"_s});
}

} // namespace velmora::test
