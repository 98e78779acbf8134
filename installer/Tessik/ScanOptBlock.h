/* The scrambled form of the scan code in the environment file: a 64-byte block of random bits
   that carries the 32-bit code at bits 37 to 68, written as 128 upper-case hex digits. Plain C
   without Windows headers, so that the codec also builds for the unit tests. */
#ifndef LANYX_SCANOPT_BLOCK_H
#define LANYX_SCANOPT_BLOCK_H

#include <stdint.h>

#define SCANOPT_BLOCK_BYTES 64
#define SCANOPT_TEXT_CHARS (2 * SCANOPT_BLOCK_BYTES)

/* Scan options 1..3 have their own codes; 4 ("never"), 0 and anything else are stored as the
   "never" code, and every unknown code reads back as 4. */
uint32_t scanopt_code_of_option(int option);
int scanopt_option_of_code(uint32_t code);

/* A source of values from 0 to 32767, like the C library's rand(). */
typedef int (*ScanOptRandom)(void *context);

/* Fills the block with random bytes, then stores code at bits 37..68. */
void scanopt_block_make(uint32_t code, ScanOptRandom random, void *context,
                        unsigned char block[SCANOPT_BLOCK_BYTES]);

/* Writes the block as 128 hex digits and a terminating zero (out holds 129 bytes). */
void scanopt_block_format(const unsigned char block[SCANOPT_BLOCK_BYTES],
                          char out[SCANOPT_TEXT_CHARS + 1]);

/* Reads the code back from a text of exactly 128 hex digits (either case). Returns 0 and leaves
   code untouched for any other text. */
int scanopt_text_decode(const char *text, uint32_t *code);

#endif
