#pragma once
// What lanyx-agent prints: records of named fields, one line each, readable by people or, with
// --json, one JSON object per line.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class AgentRecord {
public:
    /// One field's value: a plain struct rather than std::variant, which g++ 12 misreads as
    /// used uninitialised under -O2.
    struct Value {
        enum class Kind { Null, Flag, Number, Text, Record } kind = Kind::Null;
        bool flag = false;
        std::int64_t number = 0;
        std::string text;
        std::shared_ptr<AgentRecord> record;
    };

    AgentRecord() = default;
    /// A record whose first field is "event" = `event`.
    explicit AgentRecord(std::string event) { Text("event", std::move(event)); }

    AgentRecord& Num(std::string key, std::int64_t value) {
        Value v;
        v.kind = Value::Kind::Number;
        v.number = value;
        return Put(std::move(key), std::move(v));
    }
    AgentRecord& Text(std::string key, std::string utf8) {
        Value v;
        v.kind = Value::Kind::Text;
        v.text = std::move(utf8);
        return Put(std::move(key), std::move(v));
    }
    AgentRecord& Flag(std::string key, bool value) {
        Value v;
        v.kind = Value::Kind::Flag;
        v.flag = value;
        return Put(std::move(key), std::move(v));
    }
    AgentRecord& Nothing(std::string key) { return Put(std::move(key), Value{}); }
    AgentRecord& Nested(std::string key, AgentRecord record) {
        Value v;
        v.kind = Value::Kind::Record;
        v.record = std::make_shared<AgentRecord>(std::move(record));
        return Put(std::move(key), std::move(v));
    }
    /// Adds a field with a value taken from another record.
    AgentRecord& Copy(std::string key, Value value) { return Put(std::move(key), std::move(value)); }

    const std::vector<std::pair<std::string, Value>>& Fields() const { return m_fields; }
    const Value* Find(std::string_view key) const;

    /// {"key":value,...}: strings escaped, UTF-8 kept as it is.
    std::string ToJson() const;
    /// key=value pairs; texts quoted when they hold spaces, quotes or control characters.
    std::string ToText() const;

private:
    AgentRecord& Put(std::string key, Value value) {
        m_fields.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    std::vector<std::pair<std::string, Value>> m_fields;
};

/// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);
/// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);
/// Upper-case hex, two digits a byte, no separators.
std::string HexOf(std::string_view bytes);

/// Writes records to a stream (standard output), flushed line by line so that a pipe sees
/// each event as it happens.
class AgentPrinter {
public:
    AgentPrinter(bool json, std::FILE* out) : m_json(json), m_out(out) {}
    bool Json() const { return m_json; }
    /// The record as JSON, or `text` (the record's own key=value form when empty).
    void Emit(const AgentRecord& record, const std::string& text = {});
    /// A line for people only (a table heading): nothing in JSON mode.
    void Heading(const std::string& text);

private:
    bool m_json;
    std::FILE* m_out;
};
