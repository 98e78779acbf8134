/*
 * Sends libsoup replies: Respond sets the status and a copied body, RespondJson prints a node
 * pretty and consumes it, and RespondError wraps its text in an object. RequestBody reads a
 * request's body as raw bytes.
 */
#include "tools/marketplace/HttpReplies.h"

namespace market {

void Respond(SoupServerMessage* msg, guint status, const char* type, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    // The body is copied, so the caller's string may go away after the call returns.
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void RespondJson(SoupServerMessage* msg, guint status, JsonNode* node) {
    g_autoptr(JsonGenerator) gen = json_generator_new();
    json_generator_set_root(gen, node);
    json_generator_set_pretty(gen, TRUE);
    gsize length = 0;
    g_autofree gchar* text = json_generator_to_data(gen, &length);
    json_node_unref(node);
    Respond(msg, status, "application/json", std::string(text, length) + "\n");
}

void RespondError(SoupServerMessage* msg, guint status, const std::string& text) {
    g_autoptr(JsonBuilder) b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "error");
    json_builder_add_string_value(b, text.c_str());
    json_builder_end_object(b);
    RespondJson(msg, status, json_builder_get_root(b));
}

std::string RequestBody(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // A request with no body reads as empty text, and so does one whose flattened data is empty.
    if (!body) return {};
    g_autoptr(GBytes) bytes = soup_message_body_flatten(body);
    gsize n = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    return data ? std::string(data, n) : std::string();
}

}  // namespace market
