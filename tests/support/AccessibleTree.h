#pragma once
// What an assistive technology reads from this process's windows: the accessible tree of a
// top-level window, as lines a test can look for, and a named object in it to act on.
#include <atk/atk.h>

#include <string>
#include <vector>

namespace a11y {

/// The accessible tree below `object` as lines "role 'name' (description) checked", depth first.
inline void Dump(AtkObject* object, std::vector<std::string>& lines) {
    for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        const char* name = atk_object_get_name(child);
        const char* description = atk_object_get_description(child);
        std::string line = std::string(atk_role_get_name(atk_object_get_role(child))) + " '" + (name ? name : "") + "'";
        if (description && *description) line += std::string(" (") + description + ")";
        AtkStateSet* states = atk_object_ref_state_set(child);
        if (atk_state_set_contains_state(states, ATK_STATE_CHECKED)) line += " checked";
        g_object_unref(states);
        lines.push_back(line);
        Dump(child, lines);
        g_object_unref(child);
    }
}

/// The accessible of our top-level window titled `title`.
inline AtkObject* TopLevel(const std::string& title) {
    AtkObject* root = atk_get_root();
    for (int i = 0; root && i < atk_object_get_n_accessible_children(root); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(root, i);
        const char* name = atk_object_get_name(child);
        if (name && title == name) return child;
        g_object_unref(child);
    }
    return nullptr;
}

/// The first descendant named `name`.
inline AtkObject* Find(AtkObject* object, const std::string& name) {
    for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        const char* n = atk_object_get_name(child);
        if (n && name == n) return child;
        AtkObject* below = Find(child, name);
        g_object_unref(child);
        if (below) return below;
    }
    return nullptr;
}

}  // namespace a11y
