#pragma once
// A dbusmenu layout read the way a panel reads it (GetLayout), flattened to its top rows.
#include "tests/support/PrivateBus.h"

#include <map>
#include <string>
#include <vector>

namespace TrayTest {

struct MenuRow {
    gint32 id = 0;
    std::map<std::string, std::string> text;  // string properties
    std::map<std::string, gint32> numbers;    // int properties
};

/// The rows of the menu at `path` of `owner`; empty when the call fails.
inline std::vector<MenuRow> MenuLayout(GDBusConnection* panel, const std::string& owner, const std::string& path) {
    g_autoptr(GVariant) reply =
        Call(panel, owner, path, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    std::vector<MenuRow> rows;
    if (!reply) return rows;
    g_autoptr(GVariant) root = g_variant_get_child_value(reply, 1);
    g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
        g_autoptr(GVariant) child = g_variant_get_variant(boxed);
        MenuRow row;
        g_autoptr(GVariantIter) props = nullptr;
        g_autoptr(GVariant) unused = nullptr;
        g_variant_get(child, "(ia{sv}@av)", &row.id, &props, &unused);
        const gchar* key;
        GVariant* value;
        while (g_variant_iter_loop(props, "{&sv}", &key, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                row.text[key] = g_variant_get_string(value, nullptr);
            else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
                row.numbers[key] = g_variant_get_int32(value);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace TrayTest
