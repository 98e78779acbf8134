/* The escapes the installer scripts write for control characters: "\\", "\n", "\r", "\t". */
#ifndef LANYX_PLUGIN_TEXT_H
#define LANYX_PLUGIN_TEXT_H

#include <stddef.h>

/* Turns the escapes into their characters; any other text, double-byte characters of the
   ANSI code page included, is copied. The result is cut to size (size > 0). */
void plugin_unescape(char *dst, size_t size, const char *src);

/* The reverse: tab, line feed, carriage return and backslash become their escapes. Returns 0
   when the result did not fit (it is then cut at a whole character). */
int plugin_escape(char *dst, size_t size, const char *src);

#endif
