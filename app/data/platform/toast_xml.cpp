#include "data/platform/toast_xml.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Escapes the five XML specials and drops what XML 1.0 cannot carry at all
// (control characters other than tab and line breaks, lone surrogates).
QString xmlText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (c.isSurrogate() || (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF)
            continue;
        switch (u) {
        case '&':
            out += u"&amp;"_s;
            break;
        case '<':
            out += u"&lt;"_s;
            break;
        case '>':
            out += u"&gt;"_s;
            break;
        case '"':
            out += u"&quot;"_s;
            break;
        case '\'':
            out += u"&apos;"_s;
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

QString toastXml(const QString &title, const QString &body)
{
    return u"<toast><visual><binding template=\"ToastGeneric\"><text>%1</text><text>%2</text></binding></visual></toast>"_s
        .arg(xmlText(title), xmlText(body));
}

} // namespace velmora
