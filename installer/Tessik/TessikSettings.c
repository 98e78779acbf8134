/*
 * Stores the panel's choice in two INI files through the private-profile functions. One is a
 * page-settings file with one CONF section per environment; the other is EnvirConf.ini in a given
 * folder. The environment file holds an environment type code and the scan option as a scrambled
 * block, built and read by the ScanOptBlock codec. Reading maps both back to indices and falls
 * back to no environment on anything unknown. Every file access first passes usable_path.
 */
#include "TessikSettings.h"

#include "ScanOptBlock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define ENVIRONMENT_FILE "EnvirConf.ini"
#define ENVIRONMENT_SECTION "Option"
#define SECONDS_PER_DAY 86400
/* Days are counted from midnight in China (16:00 UTC). */
#define DAY_OFFSET 57600

/* Indexed by environment. Entry 0 is written for no environment but never matched on reading,
   because the read loop starts at 1. */
static const int k_environment_codes[ENVIRONMENT_COUNT] = {0, 28811, 28912, 28954};

/* The private-profile functions take no path longer than MAX_PATH (Wine even faults on one),
   so longer paths are treated as files that cannot be opened. */
static int usable_path(const char *path)
{
    return path[0] && strlen(path) < MAX_PATH;
}

void tessik_choice_init(TessikChoice *choice)
{
    /* Public starts at scan option 3, personal and custom at option 1. */
    choice->environment = ENVIRONMENT_NONE;
    choice->scan[0] = 0;
    choice->scan[1] = 3;
    choice->scan[2] = 1;
    choice->scan[3] = 1;
}

void tessik_settings_load(TessikChoice *choice, const char *path)
{
    char section[16];
    if (!usable_path(path))
        return;
    for (int env = 0; env < ENVIRONMENT_COUNT; ++env) {
        snprintf(section, sizeof section, "CONF%d", env);
        /* A later section with a nonzero State wins. When no section is set, the environment stays
           as it was. */
        if (GetPrivateProfileIntA(section, "State", 0, path))
            choice->environment = env;
        /* A missing key reads as 0 and overwrites the default. */
        choice->scan[env] = (int)GetPrivateProfileIntA(section, "EScanOpt", 0, path);
    }
}

void tessik_settings_write(const TessikChoice *choice, const char *path)
{
    char section[16], value[16];
    if (!usable_path(path))
        return;
    for (int env = 0; env < ENVIRONMENT_COUNT; ++env) {
        snprintf(section, sizeof section, "CONF%d", env);
        /* Exactly one section gets "1" when environment is 0..3. */
        WritePrivateProfileStringA(section, "State", env == choice->environment ? "1" : "0", path);
        snprintf(value, sizeof value, "%d", choice->scan[env]);
        WritePrivateProfileStringA(section, "EScanOpt", value, path);
    }
}

static int environment_path(char *out, size_t size, const char *dir)
{
    /* Plain concatenation, so dir must already end with a backslash. */
    snprintf(out, size, "%s%s", dir, ENVIRONMENT_FILE);
    return usable_path(out);
}

int tessik_environment_read(TessikChoice *choice, const char *dir)
{
    char path[PLUGIN_TEXT_SIZE + 32];
    /* Room for more than the 128 digits, so that a longer value is seen as too long. */
    char scan_text[SCANOPT_TEXT_CHARS + 8];
    uint32_t code = 0;
    int type;

    if (!environment_path(path, sizeof path, dir) || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return 0;
    type = (int)GetPrivateProfileIntA(ENVIRONMENT_SECTION, "EnvirType", 0, path);
    GetPrivateProfileStringA(ENVIRONMENT_SECTION, "ScanOpt", "", scan_text, sizeof scan_text, path);
    /* A missing ScanOpt reads as an empty string, which fails decoding and also drops the
       environment to none. */
    if (!scanopt_text_decode(scan_text, &code))
        type = 0;

    choice->environment = ENVIRONMENT_NONE;
    for (int env = 1; env < ENVIRONMENT_COUNT; ++env)
        if (type == k_environment_codes[env]) {
            choice->environment = env;
            /* An unrecognised code reads back as option 4. */
            choice->scan[env] = scanopt_option_of_code(code);
        }
    return 1;
}

static int crt_random(void *context)
{
    (void)context;
    return rand();
}

void tessik_environment_write(const TessikChoice *choice, const char *dir)
{
    char path[PLUGIN_TEXT_SIZE + 32], value[32], text[SCANOPT_TEXT_CHARS + 1];
    unsigned char block[SCANOPT_BLOCK_BYTES];
    uint32_t code = scanopt_code_of_option(choice->scan[choice->environment]);
    time_t now = time(NULL);

    if (!environment_path(path, sizeof path, dir))
        return;
    snprintf(value, sizeof value, "%d", k_environment_codes[choice->environment]);
    WritePrivateProfileStringA(ENVIRONMENT_SECTION, "EnvirType", value, path);
    /* Example: now = 57600 gives day 0, and now = 144000 gives day 1. */
    snprintf(value, sizeof value, "%lu", (unsigned long)((now - DAY_OFFSET) / SECONDS_PER_DAY));
    WritePrivateProfileStringA(ENVIRONMENT_SECTION, "LastSettingDate", value, path);
    /* Seeding with the time makes the random bytes differ between writes made in different
       seconds. */
    srand((unsigned)now);
    scanopt_block_make(code, crt_random, NULL, block);
    scanopt_block_format(block, text);
    WritePrivateProfileStringA(ENVIRONMENT_SECTION, "ScanOpt", text, path);
    WritePrivateProfileStringA(ENVIRONMENT_SECTION, "SetupReport", "1", path);
    /* A NULL value deletes the key. */
    WritePrivateProfileStringA(ENVIRONMENT_SECTION, "LastScanDate", NULL, path);
}
