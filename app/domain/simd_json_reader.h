#pragma once

// JSON text decoded through simdjson's DOM with the rules of BasicJsonReader.
// Worth it where answers are large and frequent (pages of messages):
// QJsonDocument spends more time building its DOM than the records take.

#include "domain/json_reader.h"

#include <QByteArrayView>
#include <QStringList>
#include <QVarLengthArray>

#include <simdjson.h>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace velmora {

// An element of the document, or nothing for a key the object does not have.
struct SimdJsonValue {
    SimdJsonValue() = default;
    SimdJsonValue(simdjson::dom::element value) : element(value), present(true) {} // NOLINT: an element is a value

    simdjson::dom::element element;
    bool present = false;
};

// An object of the document with its fields listed once, so that the dozen
// lookups of a record do not each walk the document.
class SimdJsonFields {
public:
    SimdJsonFields(simdjson::dom::object object) // NOLINT: the same object, indexed
    {
        for (const simdjson::dom::key_value_pair field : object)
            m_fields.append(Field{field.key, field.value});
    }

    [[nodiscard]] SimdJsonValue find(QLatin1String key) const
    {
        // The last of repeated keys wins, as in QJsonDocument.
        const std::string_view wanted(key.data(), size_t(key.size()));
        for (qsizetype i = m_fields.size() - 1; i >= 0; --i) {
            if (m_fields[i].key == wanted)
                return m_fields[i].value;
        }
        return {};
    }

private:
    struct Field {
        std::string_view key;
        simdjson::dom::element value;
    };
    QVarLengthArray<Field, 16> m_fields;
};

// simdjson's DOM as seen by BasicJsonReader.
struct SimdJson {
    using Object = simdjson::dom::object;
    using ObjectRef = SimdJsonFields;
    using Value = SimdJsonValue;
    using List = simdjson::dom::array;

    static SimdJsonValue find(const SimdJsonFields &object, QLatin1String key) { return object.find(key); }

    static JsonType type(const SimdJsonValue &value)
    {
        if (!value.present)
            return JsonType::Absent;
        using simdjson::dom::element_type;
        switch (value.element.type()) {
        case element_type::ARRAY:
            return JsonType::List;
        case element_type::OBJECT:
            return JsonType::Object;
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE:
            return JsonType::Number;
        case element_type::STRING:
            return JsonType::String;
        case element_type::BOOL:
            return JsonType::Boolean;
        case element_type::NULL_VALUE:
            break;
        }
        return JsonType::Null;
    }

    static QString toString(const SimdJsonValue &value)
    {
        const std::string_view text = value.element.get_string().value_unsafe();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    static double toDouble(const SimdJsonValue &value)
    {
        // Integers become doubles as in QJsonValue::toDouble: rounded to the nearest one.
        switch (value.element.type()) {
        case simdjson::dom::element_type::INT64:
            return double(value.element.get_int64().value_unsafe());
        case simdjson::dom::element_type::UINT64:
            return double(value.element.get_uint64().value_unsafe());
        default:
            return value.element.get_double().value_unsafe();
        }
    }

    static bool toBool(const SimdJsonValue &value) { return value.element.get_bool().value_unsafe(); }
    static simdjson::dom::object toObject(const SimdJsonValue &value)
    {
        return value.element.get_object().value_unsafe();
    }
    static simdjson::dom::array toList(const SimdJsonValue &value) { return value.element.get_array().value_unsafe(); }
};

using SimdJsonReader = BasicJsonReader<SimdJson>;

// The JSON text of an answer parsed by simdjson. Only a document that
// QJsonDocument would read the same way counts as parsed: anything it reads
// otherwise or refuses (a byte order mark, raw control characters in strings,
// lone surrogates, integers past 64 bits, numbers that overflow or round to
// zero, bad UTF-8...) is left to QJsonDocument, so that every text keeps the
// outcome it has there.
class SimdJsonDocument {
public:
    enum class Outcome { Object, List, Scalar, Undecided };

    explicit SimdJsonDocument(QByteArrayView text);
    ~SimdJsonDocument();
    SimdJsonDocument(const SimdJsonDocument &) = delete;
    SimdJsonDocument &operator=(const SimdJsonDocument &) = delete;

    [[nodiscard]] Outcome outcome() const { return m_outcome; }
    // The top-level object when the outcome is Object.
    [[nodiscard]] simdjson::dom::object object() const { return m_root.get_object().value_unsafe(); }

private:
    std::unique_ptr<simdjson::dom::parser> m_ownParser; // for large texts only
    simdjson::dom::parser *m_parser = nullptr;
    simdjson::dom::element m_root;
    Outcome m_outcome = Outcome::Undecided;
};

// The names of the members of the object found by following `path` (member
// names from the top level) in a JSON text, in the order the text writes them.
// QJsonObject sorts its members by name; where the sender's order carries
// meaning, it is read here. Empty when the text does not parse or the path
// does not lead to an object; a repeated name is listed once, where it first appears.
QStringList jsonMemberOrder(QByteArrayView text, std::initializer_list<const char *> path);

// The record of an answer's JSON text: decodeFast on simdjson's DOM, or
// decodeQt after parseJsonObject when simdjson leaves the text undecided.
// Errors are those of parseJsonObject and the decoders.
template <class DecodeFast, class DecodeQt>
auto decodeJsonText(QByteArrayView text, DecodeFast decodeFast, DecodeQt decodeQt)
{
    const SimdJsonDocument document(text);
    switch (document.outcome()) {
    case SimdJsonDocument::Outcome::Object:
        return decodeFast(document.object());
    case SimdJsonDocument::Outcome::List:
        throwNotAnObject(JsonType::List);
    case SimdJsonDocument::Outcome::Scalar:
        throwNotJson();
    case SimdJsonDocument::Outcome::Undecided:
        break;
    }
    return decodeQt(parseJsonObject(text));
}

} // namespace velmora
