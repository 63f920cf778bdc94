#include "domain/simd_json_reader.h"

namespace velmora {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Beyond this size a text gets a parser of its own, so that a thread does not
// keep the buffers of the largest answer it ever read.
constexpr qsizetype kSharedParserLimit = 1 << 20;

simdjson::dom::parser &threadParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// A non-zero number that simdjson rounded to zero, where QJsonDocument refuses
// the whole text. simdjson keeps no source text, so every double that is zero
// counts, however it was written; such texts are rare and only take the slower way.
bool hasZeroDouble(const element &value)
{
    switch (value.type()) {
    case element_type::DOUBLE:
        return value.get_double().value_unsafe() == 0.0;
    case element_type::ARRAY: {
        // Named: value_unsafe() refers into the temporary result.
        const simdjson::dom::array items = value.get_array().value_unsafe();
        for (const element item : items) {
            if (hasZeroDouble(item))
                return true;
        }
        return false;
    }
    case element_type::OBJECT: {
        const simdjson::dom::object fields = value.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair field : fields) {
            if (hasZeroDouble(field.value))
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace

SimdJsonDocument::SimdJsonDocument(QByteArrayView text)
{
    if (text.size() > kSharedParserLimit) {
        m_ownParser = std::make_unique<simdjson::dom::parser>();
        m_parser = m_ownParser.get();
    } else {
        m_parser = &threadParser();
    }
    // The parser copies the text into its own padded buffer.
    if (m_parser->parse(text.data(), size_t(text.size())).get(m_root) != simdjson::SUCCESS)
        return;
    switch (m_root.type()) {
    case element_type::OBJECT:
    case element_type::ARRAY:
        if (hasZeroDouble(m_root))
            return;
        m_outcome = m_root.type() == element_type::OBJECT ? Outcome::Object : Outcome::List;
        return;
    default:
        // QJsonDocument refuses a lone scalar at the top level.
        m_outcome = Outcome::Scalar;
        return;
    }
}

SimdJsonDocument::~SimdJsonDocument() = default;

QStringList jsonMemberOrder(QByteArrayView text, std::initializer_list<const char *> path)
{
    simdjson::dom::parser parser;
    element current;
    if (parser.parse(text.data(), size_t(text.size())).get(current) != simdjson::SUCCESS)
        return {};
    for (const char *key : path) {
        simdjson::dom::object object;
        if (current.get_object().get(object) != simdjson::SUCCESS)
            return {};
        // The last of repeated keys wins, as in QJsonDocument.
        bool found = false;
        for (const simdjson::dom::key_value_pair field : object) {
            if (field.key == std::string_view(key)) {
                current = field.value;
                found = true;
            }
        }
        if (!found)
            return {};
    }
    simdjson::dom::object members;
    if (current.get_object().get(members) != simdjson::SUCCESS)
        return {};
    QStringList names;
    for (const simdjson::dom::key_value_pair field : members) {
        const QString name = QString::fromUtf8(field.key.data(), qsizetype(field.key.size()));
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace velmora
