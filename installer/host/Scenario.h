/* A scenario: one step a line, a verb and its arguments; "#" starts a comment line. */
#ifndef LANYX_SCENARIO_H
#define LANYX_SCENARIO_H

#define SCENARIO_MAX_LINES 512

typedef struct ScenarioLine {
    int number;
    char verb[32];
    char *args; /* the rest of the line after the verb and one space, never NULL */
    char raw[1024]; /* the whole line, for file blocks */
} ScenarioLine;

typedef struct Scenario {
    ScenarioLine lines[SCENARIO_MAX_LINES];
    int count;
    char *text;
} Scenario;

int scenario_load(Scenario *scenario, const char *path, char *err, int err_size);
void scenario_free(Scenario *scenario);

#endif
