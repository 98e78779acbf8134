/* Tessik's choice (usage environment and each environment's scan option) and the two INI files
   that hold it: the page-settings file the script names and the product's "EnvirConf.ini". */
#ifndef LANYX_TESSIK_SETTINGS_H
#define LANYX_TESSIK_SETTINGS_H

#include "PluginStack.h"

enum {
    ENVIRONMENT_NONE = 0,
    ENVIRONMENT_PUBLIC = 1,
    ENVIRONMENT_PERSONAL = 2,
    ENVIRONMENT_CUSTOM = 3,
    ENVIRONMENT_COUNT = 4
};

/* Scan options: 0 none, 1 weekly, 2 daily, 3 before every sign-in, 4 never. */
typedef struct TessikChoice {
    int environment;
    int scan[ENVIRONMENT_COUNT];
} TessikChoice;

void tessik_choice_init(TessikChoice *choice);

/* The page-settings file: sections CONF0..CONF3 with "State" and "EScanOpt". An empty path
   reads and writes nothing. */
void tessik_settings_load(TessikChoice *choice, const char *path);
void tessik_settings_write(const TessikChoice *choice, const char *path);

/* "EnvirConf.ini" in dir (which ends with a backslash). Reading returns 0 when the file does
   not exist; otherwise it sets the environment (0 for an unknown type or a garbled scan code)
   and, for a known environment, that environment's scan option. */
int tessik_environment_read(TessikChoice *choice, const char *dir);
void tessik_environment_write(const TessikChoice *choice, const char *dir);

#endif
