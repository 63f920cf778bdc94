/*
 * Both texts go through markupText before substitution, and arg fills %1 and %2 in one pass, so a
 * title containing "%2" stays literal.
 */
#include "data/platform/toast_xml.h"

#include "data/platform/markup_text.h"

namespace velmora {

using namespace Qt::StringLiterals;

QString toastXml(const QString &title, const QString &body)
{
    return u"<toast><visual><binding template=\"ToastGeneric\"><text>%1</text><text>%2</text></binding></visual></toast>"_s
        .arg(markupText(title), markupText(body));
}

} // namespace velmora
