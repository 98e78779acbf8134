/*
 * Reads a scenario file whole into one buffer and splits it in place into steps; each step's args
 * point into that buffer, so it must stay allocated until scenario_free. Blank lines and lines
 * starting with "#" are skipped but still counted, so step numbers are the file's line numbers.
 */
#include "Scenario.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int scenario_load(Scenario *scenario, const char *path, char *err, int err_size)
{
    FILE *f = fopen(path, "rb");
    long size;
    char *p;
    int number = 0;

    memset(scenario, 0, sizeof *scenario);
    if (!f) {
        snprintf(err, err_size, "cannot open scenario %s", path);
        return 0;
    }
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra zero byte ends the last line when the file has no final newline. */
    scenario->text = (char *)calloc(1, (size_t)size + 1);
    if (!scenario->text || fread(scenario->text, 1, (size_t)size, f) != (size_t)size) {
        fclose(f);
        snprintf(err, err_size, "cannot read scenario %s", path);
        return 0;
    }
    fclose(f);

    for (p = scenario->text; p && *p;) {
        char *line = p, *end = strchr(p, '\n');
        size_t verb_len;
        ScenarioLine *l;
        ++number;
        if (end) {
            *end = '\0';
            p = end + 1;
        } else {
            p = NULL;
        }
        if (end && end > line && end[-1] == '\r')
            end[-1] = '\0';
        /* Leading blanks are dropped, so indented steps and indented "#" lines work like
           unindented ones. */
        while (*line == ' ' || *line == '\t')
            ++line;
        if (!*line || *line == '#')
            continue;
        if (scenario->count == SCENARIO_MAX_LINES) {
            snprintf(err, err_size, "scenario longer than %d steps", SCENARIO_MAX_LINES);
            return 0;
        }
        l = &scenario->lines[scenario->count++];
        l->number = number;
        snprintf(l->raw, sizeof l->raw, "%s", line);
        /* Only a space ends the verb: "pop  hi" gives verb "pop" and args " hi", one space having
           been dropped. */
        verb_len = strcspn(line, " ");
        l->args = line + verb_len;
        if (verb_len >= sizeof l->verb)
            verb_len = sizeof l->verb - 1;
        memcpy(l->verb, line, verb_len);
        l->verb[verb_len] = '\0';
        if (*l->args == ' ')
            ++l->args;
    }
    return 1;
}

void scenario_free(Scenario *scenario)
{
    free(scenario->text);
    scenario->text = NULL;
}
