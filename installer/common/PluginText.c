/*
 * Converts text between control characters and the four backslash escapes, in both directions.
 * Double-byte characters of the ANSI code page are copied as whole pairs, so a trail byte equal to
 * a backslash never forms an escape. Both functions cut at a whole character and always terminate
 * dst.
 */
#include "PluginText.h"

#include <windows.h>

void plugin_unescape(char *dst, size_t size, const char *src)
{
    size_t o = 0;
    if (size == 0)
        return;
    while (*src && o + 1 < size) {
        if (IsDBCSLeadByte((BYTE)*src) && src[1]) {
            /* A trail byte can be 0x5C; it is never the start of an escape. */
            if (o + 2 >= size)
                break;
            dst[o++] = *src++;
            dst[o++] = *src++;
            continue;
        }
        if (src[0] == '\\') {
            char c = 0;
            switch (src[1]) {
            case '\\': c = '\\'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            }
            /* An unknown pair such as "\q" falls through: the backslash is copied here and the "q"
               on the next round. */
            if (c) {
                dst[o++] = c;
                src += 2;
                continue;
            }
        }
        dst[o++] = *src++;
    }
    dst[o] = '\0';
}

int plugin_escape(char *dst, size_t size, const char *src)
{
    size_t o = 0;
    if (size == 0)
        return 0;
    while (*src) {
        char esc = 0;
        size_t need;
        if (IsDBCSLeadByte((BYTE)*src) && src[1]) {
            if (o + 2 >= size)
                break;
            dst[o++] = *src++;
            dst[o++] = *src++;
            continue;
        }
        switch (*src) {
        case '\t': esc = 't'; break;
        case '\n': esc = 'n'; break;
        case '\r': esc = 'r'; break;
        case '\\': esc = '\\'; break;
        }
        need = esc ? 2 : 1;
        /* The ">=" keeps a byte for the terminator: with size 3, "a\t" stores "a", then stops,
           since 1 + 2 >= 3, and 0 is returned. */
        if (o + need >= size)
            break;
        if (esc) {
            dst[o++] = '\\';
            dst[o++] = esc;
        } else {
            dst[o++] = *src;
        }
        ++src;
    }
    dst[o] = '\0';
    return *src == '\0';
}
