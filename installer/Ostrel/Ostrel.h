/* Ostrel: installer pages built from an INI file. The field list and the page's state are
   module-wide: the page outlives the call that built it. */
#ifndef LANYX_OSTREL_H
#define LANYX_OSTREL_H

#include "PluginStack.h"

enum FieldType {
    FIELD_INERT = 0,
    FIELD_LABEL = 1,
    FIELD_ICON = 2,
    FIELD_BITMAP = 3,
    FIELD_BROWSE = 4,
    FIELD_LINK = 5,
    FIELD_BUTTON = 6,
    FIELD_GROUPBOX = 7,
    FIELD_CHECKBOX = 8,
    FIELD_RADIOBUTTON = 9,
    FIELD_TEXT = 10,
    FIELD_FILEREQUEST = 11,
    FIELD_DIRREQUEST = 12,
    FIELD_COMBOBOX = 13,
    FIELD_LISTBOX = 14,
    FIELD_RICHEDIT = 15
};

#define FLAG_NOTIFY 0x1u
#define FLAG_WARN_IF_EXIST 0x2u
#define FLAG_FILE_HIDEREADONLY 0x4u
#define FLAG_MULTISELECT 0x8u
#define FLAG_READONLY 0x10u
#define FLAG_RIGHT 0x20u
#define FLAG_PASSWORD 0x40u
#define FLAG_ONLY_NUMBERS 0x80u
#define FLAG_MULTILINE 0x100u
#define FLAG_NOWORDWRAP 0x200u
#define FLAG_WANTRETURN 0x400u
#define FLAG_EXTENDEDSELCT 0x800u
#define FLAG_PATH_MUST_EXIST 0x800u
#define FLAG_FILE_MUST_EXIST 0x1000u
#define FLAG_PROMPT_CREATE 0x2000u
#define FLAG_DROPLIST 0x4000u
#define FLAG_RESIZETOFIT 0x8000u
#define FLAG_NOTABSTOP 0x10000u
#define FLAG_GROUP 0x20000u
#define FLAG_REQ_SAVE 0x40000u
#define FLAG_FILE_EXPLORER 0x80000u
#define FLAG_HSCROLL 0x100000u
#define FLAG_VSCROLL 0x200000u
#define FLAG_CLIENTEDGE 0x400000u
#define FLAG_STATICEDGE 0x800000u
#define FLAG_DISABLED 0x8000000u

#define FIRST_CONTROL_ID 1200

typedef struct Field {
    char *text;
    char *state;
    char *root;
    char *list_items;    /* with a "|" appended */
    char *filter;        /* zero-separated pairs, ending in two zeros */
    char *validate_text;
    int min_len, max_len;
    int type;
    int left, top, right, bottom;
    unsigned long flags;
    int id;
    HWND hwnd;
    WNDPROC old_proc;    /* links */
    HANDLE image;        /* icons, bitmaps */
    COLORREF link_color;
    RECT link_area;      /* where the link's text was drawn, for hit-testing */
    int link_default;    /* the link is the dialog's default button */
} Field;

typedef struct Page {
    HWND installer;
    HWND dialog;
    PluginStackEntry *ini_entry; /* the stack entry that carried the path, kept until teardown */
    const char *ini_path;
    char *title;
    int rect_id;
    int limit_left, limit_top, limit_right, limit_bottom;
    int rtl;
    Field *fields;
    int count;
    int notify;     /* position (browse buttons counted) of the field that left the page */
    int creating;   /* mutes control notifications while the page is built */
    WNDPROC installer_proc;
    HMODULE richedit;
} Page;

extern Page g_page;
extern HINSTANCE g_instance;

/* OstrelText.c */
char *ostrel_strdup(const char *text);
/* A private-profile text of any length; NULL when the key is missing or empty. */
char *ostrel_ini_text(const char *path, const char *section, const char *key);
/* A decimal (or "0x" hexadecimal) number, clamped to the int range; dflt when missing. */
int ostrel_ini_int(const char *path, const char *section, const char *key, int dflt);
unsigned long ostrel_flag_value(const char *name);
unsigned long ostrel_flags_parse(const char *text);
int ostrel_type_code(const char *name);

/* OstrelFields.c: reads "Settings" and the field sections. Returns 0 when there are no fields. */
int ostrel_fields_read(const char *path);
void ostrel_fields_free(void);

/* OstrelPage.c */
void ostrel_page_units(HWND page, HFONT font, int *u, int *v);
void ostrel_controls_create(HFONT font);
INT_PTR CALLBACK ostrel_page_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp);
int ostrel_validate(void);
void ostrel_save(void);

#endif
