/* The steps a scenario line can take, run against the installer window or a modal dialog. */
#ifndef LANYX_SCENARIO_STEPS_H
#define LANYX_SCENARIO_STEPS_H

#include <windows.h>
#include "Scenario.h"

/* context: NULL for the installer window's tree, else the modal dialog a helper thread drives.
   Returns 1 when the step passed; else err holds why. */
int steps_run(HWND context, const ScenarioLine *line, char *err, int err_size);

/* Puts back what the scenario changed outside the host (registry values). */
void steps_restore(void);

/* UTF-8 scenario text to the ANSI code page the plug-ins use, and back for printing. */
void steps_to_ansi(const char *utf8, char *out, int size);
void steps_to_utf8(const char *ansi, char *out, int size);

#endif
