/*
 * Typed reads and writes for a preference store, built on the subclass's value and setValue. Each
 * read fetches the raw variant and returns nothing for a missing key. It accepts the native type
 * or, for bools and numbers, its text form, and otherwise throws PreferenceStoreError through
 * wrongType. Writes pass the value on unchanged; storing it is left to the subclass.
 */
#include "data/platform/variant_preference_store.h"

namespace velmora {

namespace {

// Never returns. The message names the key, the stored type name and the wanted kind, for example
// "the value of zoom is a QString, not a real".
[[noreturn]] void wrongType(const QString &key, const QVariant &value, const char *wanted)
{
    throw PreferenceStoreError(QStringLiteral("the value of %1 is a %2, not a %3")
                                   .arg(key, QString::fromLatin1(value.typeName()), QLatin1String(wanted))
                                   .toStdString());
}

// Only the four integer types count; Bool, Double and Char do not.
bool isIntegral(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<QString> VariantPreferenceStore::getString(const QString &key)
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    // There is no conversion: a stored number or list is a type error.
    if (v->typeId() != QMetaType::QString)
        wrongType(key, *v, "string");
    return v->toString();
}

std::optional<QStringList> VariantPreferenceStore::getStringList(const QString &key)
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::QStringList)
        return v->toStringList();
    wrongType(key, *v, "string list");
}

std::optional<bool> VariantPreferenceStore::getBool(const QString &key)
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    if (v->typeId() == QMetaType::QString) {
        // Only an exact lowercase match is accepted: "True" or "1" falls through to the error.
        if (v->toString() == QLatin1String("true"))
            return true;
        if (v->toString() == QLatin1String("false"))
            return false;
    }
    wrongType(key, *v, "boolean");
}

std::optional<qint64> VariantPreferenceStore::getInt(const QString &key)
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    if (isIntegral(*v))
        return v->toLongLong();
    if (v->typeId() == QMetaType::QString) {
        bool ok = false;
        // The whole text must be a decimal integer: "42" gives 42, while "4.2" fails and throws.
        const qint64 n = v->toString().toLongLong(&ok);
        if (ok)
            return n;
    }
    wrongType(key, *v, "integer");
}

std::optional<double> VariantPreferenceStore::getDouble(const QString &key)
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    // Integers widen, so a stored 3 reads as 3.0. getInt, by contrast, rejects a Double.
    if (v->typeId() == QMetaType::Double || v->typeId() == QMetaType::Float || isIntegral(*v))
        return v->toDouble();
    if (v->typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v->toString().toDouble(&ok);
        if (ok)
            return d;
    }
    wrongType(key, *v, "real");
}

void VariantPreferenceStore::setString(const QString &key, const QString &value)
{
    setValue(key, value);
}

void VariantPreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    setValue(key, value);
}

void VariantPreferenceStore::setBool(const QString &key, bool value)
{
    setValue(key, value);
}

void VariantPreferenceStore::setInt(const QString &key, qint64 value)
{
    setValue(key, value);
}

void VariantPreferenceStore::setDouble(const QString &key, double value)
{
    setValue(key, value);
}

} // namespace velmora
