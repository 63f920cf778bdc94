#pragma once

// Colours as "AARRGGBB" text, so that a failed comparison reads as a colour.

#include <QColor>
#include <QString>

inline QString hex(quint32 argb)
{
    return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

inline QString hex(const QColor &color)
{
    return hex(color.rgba());
}
