/*
 * Reads one page description from an INI file into g_page. The Settings section gives the page
 * title, bounds and field count, and each "Field N" section fills one Field record.
 * ostrel_fields_read must run before anything walks g_page.fields. It sizes the array at twice the
 * field count because each file or folder request gets a browse button placed right after it, and
 * control ids are handed out by array position once all records exist. Every string held in a
 * Field is heap memory owned by that record, and ostrel_fields_free releases it together with any
 * loaded image.
 */
#include "Ostrel.h"

#include "PluginText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* NumFields beyond this is garbage: the list is cut there rather than sized by it. */
#define MAX_FIELDS 1000
#define BROWSE_WIDTH 15
#define BROWSE_GAP 3
#define DEFAULT_LINK_COLOR 0xFF0000

/* Takes ownership of text and frees it in every case, returning an unescaped copy given the
   input's size as its room. NULL in gives NULL out, and so does a failed allocation. */
static char *unescaped(char *text)
{
    char *out;
    size_t size;
    if (!text)
        return NULL;
    size = strlen(text) + 1;
    out = (char *)malloc(size);
    if (out)
        plugin_unescape(out, size, text);
    free(text);
    return out;
}

/* "a|b" becomes "a\0b\0\0": the pairs the file dialogs take. */
static char *filter_list(const char *text)
{
    /* Example: "Text|*.txt" has len 10, so 12 bytes are allocated. The copy brings the terminator
       at index 10, the bar at index 4 becomes a terminator, and index 11 adds the second
       terminator that ends the list. */
    size_t len = strlen(text);
    char *out = (char *)malloc(len + 2);
    if (!out)
        return NULL;
    memcpy(out, text, len + 1);
    for (size_t i = 0; i < len; ++i)
        if (out[i] == '|')
            out[i] = '\0';
    out[len + 1] = '\0';
    return out;
}

/* Takes ownership of items and appends a '|' so the last item ends like the others, e.g. "a|b"
   becomes "a|b|". If realloc fails the unchanged string is returned, and NULL stays NULL. */
static char *with_bar(char *items)
{
    size_t len;
    char *out;
    if (!items)
        return NULL;
    len = strlen(items);
    out = (char *)realloc(items, len + 2);
    if (!out)
        return items;
    out[len] = '|';
    out[len + 1] = '\0';
    return out;
}

/* Loads a rich-edit library once and keeps its handle in g_page.richedit, trying RichEd20.dll
   first and RichEd32.dll after. Returns 0 only when neither loads. */
static int load_richedit(void)
{
    WNDCLASSA cls;
    if (!g_page.richedit)
        g_page.richedit = LoadLibraryA("RichEd20.dll");
    if (!g_page.richedit)
        g_page.richedit = LoadLibraryA("RichEd32.dll");
    if (!g_page.richedit)
        return 0;
    /* The old library only knows "RichEdit": give it the name the fields use. */
    if (!GetClassInfoA(NULL, "RichEdit20A", &cls) && GetClassInfoA(NULL, "RichEdit", &cls)) {
        cls.lpszClassName = "RichEdit20A";
        RegisterClassA(&cls);
    }
    return 1;
}

/* Fills f from section "Field <number>". Missing or empty keys leave string members NULL and
   numbers at their defaults. */
static void read_field(const char *path, int number, Field *f)
{
    char section[32];
    char *type_name, *flags_text, *filter;
    snprintf(section, sizeof section, "Field %d", number);

    type_name = ostrel_ini_text(path, section, "TYPE");
    flags_text = ostrel_ini_text(path, section, "Flags");
    /* The type name doubles as a flag name, so TYPE=PASSWORD yields FIELD_TEXT plus FLAG_PASSWORD,
       and TYPE=DROPLIST yields FIELD_COMBOBOX plus FLAG_DROPLIST. A missing TYPE makes the field
       inert. */
    f->type = type_name ? ostrel_type_code(type_name) : FIELD_INERT;
    f->flags = ostrel_flags_parse(flags_text) | (type_name ? ostrel_flag_value(type_name) : 0);
    free(type_name);
    free(flags_text);

    f->state = ostrel_ini_text(path, section, "State");
    f->list_items = with_bar(ostrel_ini_text(path, section, "ListItems"));
    f->text = ostrel_ini_text(path, section, "TEXT");
    /* Only label text is unescaped here; other types keep TEXT as written, for use as a path,
       caption or link text. */
    if (f->type == FIELD_LABEL)
        f->text = unescaped(f->text);
    f->root = ostrel_ini_text(path, section, "ROOT");
    f->validate_text = unescaped(ostrel_ini_text(path, section, "ValidateText"));
    filter = ostrel_ini_text(path, section, "Filter");
    /* With no Filter key the dialog offers all files, and filter is never NULL unless allocation
       fails. */
    f->filter = filter_list(filter ? filter : "All Files|*.*");
    free(filter);
    f->left = ostrel_ini_int(path, section, "LEFT", 0);
    f->top = ostrel_ini_int(path, section, "TOP", 0);
    f->right = ostrel_ini_int(path, section, "RIGHT", 0);
    f->bottom = ostrel_ini_int(path, section, "BOTTOM", 0);
    f->min_len = ostrel_ini_int(path, section, "MinLen", 0);
    f->max_len = ostrel_ini_int(path, section, "MaxLen", 0);
    f->link_color = (COLORREF)ostrel_ini_int(path, section, "TxtColor", DEFAULT_LINK_COLOR);

    /* A rich-edit field whose library cannot be loaded becomes inert, so no control is created for
       it. */
    if (f->type == FIELD_RICHEDIT && !load_richedit())
        f->type = FIELD_INERT;
}

/* Carves the button out of the owner's right edge in page units. An owner spanning 0 to 100 keeps
   0 to 82, the button takes 85 to 100, and a 3-unit gap is left between them. The button shares
   the owner's disabled and no-tab-stop flags so the two act as one. */
static void add_browse_button(Field *owner, Field *button)
{
    memset(button, 0, sizeof *button);
    button->type = FIELD_BROWSE;
    button->text = ostrel_strdup("...");
    button->flags = owner->flags & (FLAG_DISABLED | FLAG_NOTABSTOP);
    button->right = owner->right;
    button->left = owner->right - BROWSE_WIDTH;
    button->top = owner->top;
    button->bottom = owner->bottom;
    owner->right -= BROWSE_WIDTH + BROWSE_GAP;
}

/* Returns 0 without allocating when NumFields is missing, zero or negative, and also returns 0
   when the allocation fails. Otherwise it returns 1, with g_page.count holding the fields plus
   their browse buttons. */
int ostrel_fields_read(const char *path)
{
    int number_of_fields;

    g_page.title = ostrel_ini_text(path, "Settings", "Title");
    g_page.rect_id = ostrel_ini_int(path, "Settings", "Rect", 1018);
    g_page.limit_left = ostrel_ini_int(path, "Settings", "LEFT", 0);
    g_page.limit_top = ostrel_ini_int(path, "Settings", "TOP", 0);
    g_page.limit_right = ostrel_ini_int(path, "Settings", "RIGHT", 0);
    g_page.limit_bottom = ostrel_ini_int(path, "Settings", "BOTTOM", 0);
    g_page.rtl = ostrel_ini_int(path, "Settings", "RTL", 0) != 0;
    number_of_fields = ostrel_ini_int(path, "Settings", "NumFields", 0);
    if (number_of_fields <= 0)
        return 0;
    if (number_of_fields > MAX_FIELDS)
        number_of_fields = MAX_FIELDS;

    /* Two slots per field cover the worst case, where every field is a file or folder request that
       gets a browse button. */
    g_page.fields = (Field *)calloc((size_t)number_of_fields * 2, sizeof(Field));
    if (!g_page.fields)
        return 0;
    g_page.count = 0;
    for (int number = 1; number <= number_of_fields; ++number) {
        Field *f = &g_page.fields[g_page.count++];
        read_field(path, number, f);
        if (f->type == FIELD_FILEREQUEST || f->type == FIELD_DIRREQUEST)
            add_browse_button(f, &g_page.fields[g_page.count++]);
    }
    /* Ids follow array order, browse buttons included, so field_of_control can find a record by
       subtracting FIRST_CONTROL_ID. */
    for (int k = 0; k < g_page.count; ++k)
        g_page.fields[k].id = FIRST_CONTROL_ID + k;
    return 1;
}

/* Frees every string and image held by the fields, then the array and title. It resets the
   pointers and count, so a second call finds nothing left to free. */
void ostrel_fields_free(void)
{
    for (int k = 0; k < g_page.count; ++k) {
        Field *f = &g_page.fields[k];
        free(f->text);
        free(f->state);
        free(f->root);
        free(f->list_items);
        free(f->filter);
        free(f->validate_text);
        /* Icons are released with DestroyIcon; images of other field types go through
           DeleteObject. */
        if (f->image) {
            if (f->type == FIELD_ICON)
                DestroyIcon((HICON)f->image);
            else
                DeleteObject(f->image);
        }
    }
    free(g_page.fields);
    g_page.fields = NULL;
    g_page.count = 0;
    free(g_page.title);
    g_page.title = NULL;
}
