/*
 * Supplies the string and INI helpers the page code reads with. They cover heap copies of values,
 * integer parsing with hex and clamping, and lookups from flag and type names to their codes.
 * Every string returned is malloc'd and owned by the caller.
 */
#include "Ostrel.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* A value beyond this is cut: one field's text never needs more. */
#define MAX_INI_TEXT (1 << 20)

/* text must not be NULL; the result is NULL only when allocation fails. */
char *ostrel_strdup(const char *text)
{
    size_t len = strlen(text);
    char *copy = (char *)malloc(len + 1);
    if (copy)
        memcpy(copy, text, len + 1);
    return copy;
}

/* Returns a malloc'd value, or NULL when the key is missing or empty or allocation fails. The
   buffer grows fourfold from 1024 bytes until the value fits. At MAX_INI_TEXT, reached on the
   sixth read with 1048576 bytes, the value is kept even if it was cut. */
char *ostrel_ini_text(const char *path, const char *section, const char *key)
{
    DWORD size = 1024;
    for (;;) {
        char *buf = (char *)malloc(size);
        DWORD got;
        if (!buf)
            return NULL;
        got = GetPrivateProfileStringA(section, key, "", buf, size, path);
        /* size - 1 means the value was cut: read again with more room. */
        if (got + 1 < size || size >= MAX_INI_TEXT) {
            if (!buf[0]) {
                free(buf);
                return NULL;
            }
            return buf;
        }
        free(buf);
        size *= 4;
    }
}

/* Empty or blank values give dflt. A leading sign and a 0x prefix are handled before strtoll, so
   "-0x10" gives -16, and values beyond int are clamped to INT_MIN or INT_MAX. Text with no digits
   where the number should start yields 0 rather than dflt. */
int ostrel_ini_int(const char *path, const char *section, const char *key, int dflt)
{
    char buf[64], *end;
    long long value;
    const char *p = buf;
    int negative = 0;
    GetPrivateProfileStringA(section, key, "", buf, sizeof buf, path);
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p)
        return dflt;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        value = strtoll(p + 2, &end, 16);
    else
        value = strtoll(p, &end, 10);
    if (end == p)
        return 0;
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int)value;
}

/* Maps each flag name accepted in Flags, and in TYPE, to its bit. */
static const struct {
    const char *name;
    unsigned long value;
} k_flags[] = {
    {"NOTIFY", FLAG_NOTIFY},
    {"WARN_IF_EXIST", FLAG_WARN_IF_EXIST},
    {"FILE_HIDEREADONLY", FLAG_FILE_HIDEREADONLY},
    {"MULTISELECT", FLAG_MULTISELECT},
    {"READONLY", FLAG_READONLY},
    {"RIGHT", FLAG_RIGHT},
    {"PASSWORD", FLAG_PASSWORD},
    {"ONLY_NUMBERS", FLAG_ONLY_NUMBERS},
    {"MULTILINE", FLAG_MULTILINE},
    {"NOWORDWRAP", FLAG_NOWORDWRAP},
    {"WANTRETURN", FLAG_WANTRETURN},
    {"EXTENDEDSELCT", FLAG_EXTENDEDSELCT},
    {"PATH_MUST_EXIST", FLAG_PATH_MUST_EXIST},
    {"FILE_MUST_EXIST", FLAG_FILE_MUST_EXIST},
    {"PROMPT_CREATE", FLAG_PROMPT_CREATE},
    {"DROPLIST", FLAG_DROPLIST},
    {"RESIZETOFIT", FLAG_RESIZETOFIT},
    {"NOTABSTOP", FLAG_NOTABSTOP},
    {"GROUP", FLAG_GROUP},
    {"REQ_SAVE", FLAG_REQ_SAVE},
    {"FILE_EXPLORER", FLAG_FILE_EXPLORER},
    {"HSCROLL", FLAG_HSCROLL},
    {"VSCROLL", FLAG_VSCROLL},
    {"CLIENTEDGE", FLAG_CLIENTEDGE},
    {"STATICEDGE", FLAG_STATICEDGE},
    {"DISABLED", FLAG_DISABLED},
};

/* Case-insensitive lookup; unknown names give 0 and so add no flag. */
unsigned long ostrel_flag_value(const char *name)
{
    for (size_t i = 0; i < sizeof k_flags / sizeof k_flags[0]; ++i)
        if (!lstrcmpiA(name, k_flags[i].name))
            return k_flags[i].value;
    return 0;
}

/* Parses a '|'-separated list such as "MULTILINE | READONLY", trimming spaces and tabs around each
   name and ORing their bits together. NULL or empty text gives 0. */
unsigned long ostrel_flags_parse(const char *text)
{
    unsigned long flags = 0;
    char name[64];
    while (text && *text) {
        size_t len = strcspn(text, "|");
        const char *start = text;
        size_t n = len;
        while (n && (*start == ' ' || *start == '\t'))
            ++start, --n;
        while (n && (start[n - 1] == ' ' || start[n - 1] == '\t'))
            --n;
        /* A name longer than any flag's is no flag. */
        if (n < sizeof name) {
            memcpy(name, start, n);
            name[n] = '\0';
            flags |= ostrel_flag_value(name);
        }
        text += len;
        if (*text == '|')
            ++text;
    }
    return flags;
}

/* PASSWORD and DROPLIST are aliases for FIELD_TEXT and FIELD_COMBOBOX; their extra meaning comes
   from the flag of the same name that read_field adds. */
static const struct {
    const char *name;
    int code;
} k_types[] = {
    {"LABEL", FIELD_LABEL},       {"ICON", FIELD_ICON},           {"BITMAP", FIELD_BITMAP},
    {"LINK", FIELD_LINK},         {"BUTTON", FIELD_BUTTON},       {"GROUPBOX", FIELD_GROUPBOX},
    {"CHECKBOX", FIELD_CHECKBOX}, {"RADIOBUTTON", FIELD_RADIOBUTTON}, {"TEXT", FIELD_TEXT},
    {"PASSWORD", FIELD_TEXT},     {"FILEREQUEST", FIELD_FILEREQUEST}, {"DIRREQUEST", FIELD_DIRREQUEST},
    {"COMBOBOX", FIELD_COMBOBOX}, {"DROPLIST", FIELD_COMBOBOX},   {"LISTBOX", FIELD_LISTBOX},
    {"RICHEDIT", FIELD_RICHEDIT},
};

/* Case-insensitive lookup; unknown names become FIELD_INERT, which gets no control. */
int ostrel_type_code(const char *name)
{
    for (size_t i = 0; i < sizeof k_types / sizeof k_types[0]; ++i)
        if (!lstrcmpiA(name, k_types[i].name))
            return k_types[i].code;
    return FIELD_INERT;
}
