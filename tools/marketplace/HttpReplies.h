#pragma once
// How the marketplace's HTTP side answers (libsoup), shared by HttpSide and ControlRoutes:
// a plain or JSON body, an error as {"error": "<why>"}, the request's body, and a small JSON
// writer over JsonBuilder.
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <string>

namespace market {

void Respond(SoupServerMessage* msg, guint status, const char* type, const std::string& body);
/// Answers `node` as pretty-printed JSON with a trailing newline; takes `node`.
void RespondJson(SoupServerMessage* msg, guint status, JsonNode* node);
void RespondError(SoupServerMessage* msg, guint status, const std::string& text);
std::string RequestBody(SoupServerMessage* msg);

// Small JSON writing helpers over JsonBuilder.
struct Json {
    JsonBuilder* b = json_builder_new();
    ~Json() { g_object_unref(b); }
    Json& Obj() { json_builder_begin_object(b); return *this; }
    Json& End() { json_builder_end_object(b); return *this; }
    Json& Arr(const char* name) {
        if (name) json_builder_set_member_name(b, name);
        json_builder_begin_array(b);
        return *this;
    }
    Json& EndArr() { json_builder_end_array(b); return *this; }
    Json& Int(const char* name, std::int64_t v) {
        json_builder_set_member_name(b, name);
        json_builder_add_int_value(b, v);
        return *this;
    }
    Json& Num(const char* name, double v) {
        json_builder_set_member_name(b, name);
        json_builder_add_double_value(b, v);
        return *this;
    }
    Json& Bool(const char* name, bool v) {
        json_builder_set_member_name(b, name);
        json_builder_add_boolean_value(b, v);
        return *this;
    }
    Json& Str(const char* name, const std::string& v) {
        json_builder_set_member_name(b, name);
        // Texts from the wire may be any bytes; JSON needs valid UTF-8.
        g_autofree gchar* valid = g_utf8_make_valid(v.data(), gssize(v.size()));
        json_builder_add_string_value(b, valid);
        return *this;
    }
    JsonNode* Root() { return json_builder_get_root(b); }
};

}  // namespace market
