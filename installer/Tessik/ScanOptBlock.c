/*
 * Converts the scan option to and from a 32-bit code and hides that code in a 64-byte block of
 * random bytes, written as hex text. scanopt_block_make fills the block from the caller's random
 * source, then overwrites 32 bits starting at bit 37. scanopt_block_format turns the block into
 * 128 upper-case digits. scanopt_text_decode reverses both steps, reading only those 32 bits.
 */
#include "ScanOptBlock.h"

#include <string.h>

#define FIRST_CODE_BIT 37
#define CODE_BITS 32
#define OPTION_NEVER 4
#define CODE_NEVER 21530u

static const uint32_t k_option_codes[] = {24650u, 24536u, 24402u};

uint32_t scanopt_code_of_option(int option)
{
    return option >= 1 && option <= 3 ? k_option_codes[option - 1] : CODE_NEVER;
}

int scanopt_option_of_code(uint32_t code)
{
    for (int i = 0; i < 3; ++i)
        if (code == k_option_codes[i])
            return i + 1;
    return OPTION_NEVER;
}

/* Bit k (from 1) is the bit with mask 0x80 >> ((k - 1) % 8) of byte (k - 1) / 8. The code's
   bytes are laid out little-endian, each from its most significant bit down. */
static int code_bit(uint32_t code, int i)
{
    /* i counts from 0: i = 0 picks code bit 7, the top of the lowest byte, and i = 8 picks bit 15. */
    return (int)((code >> (8 * (i / 8) + (7 - i % 8))) & 1u);
}

void scanopt_block_make(uint32_t code, ScanOptRandom random, void *context,
                        unsigned char block[SCANOPT_BLOCK_BYTES])
{
    for (int i = 0; i < SCANOPT_BLOCK_BYTES; ++i) {
        int r = random(context);
        if (r < 0)
            r = 0;
        if (r > 32767)
            r = 32767;
        /* Clamped to 0..32767, then scaled to 0..255 and truncated: 32767 gives 255 and 16384
           gives 127. */
        block[i] = (unsigned char)((double)r / 32767.0 * 255.0);
    }
    for (int i = 0; i < CODE_BITS; ++i) {
        int k = FIRST_CODE_BIT + i - 1;
        /* k counts from 0: i = 0 gives k = 36, byte 4 with mask 0x08; i = 31 gives k = 67, byte 8
           with mask 0x10. */
        unsigned char mask = (unsigned char)(0x80u >> (k % 8));
        if (code_bit(code, i))
            block[k / 8] |= mask;
        else
            block[k / 8] &= (unsigned char)~mask;
    }
}

void scanopt_block_format(const unsigned char block[SCANOPT_BLOCK_BYTES],
                          char out[SCANOPT_TEXT_CHARS + 1])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < SCANOPT_BLOCK_BYTES; ++i) {
        out[2 * i] = digits[block[i] >> 4];
        out[2 * i + 1] = digits[block[i] & 0xF];
    }
    out[SCANOPT_TEXT_CHARS] = '\0';
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int scanopt_text_decode(const char *text, uint32_t *code)
{
    unsigned char block[SCANOPT_BLOCK_BYTES];
    uint32_t value = 0;
    /* Length is checked before any digit, and code is written only after every check has passed. */
    if (strlen(text) != SCANOPT_TEXT_CHARS)
        return 0;
    for (int i = 0; i < SCANOPT_BLOCK_BYTES; ++i) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        block[i] = (unsigned char)(hi << 4 | lo);
    }
    for (int i = 0; i < CODE_BITS; ++i) {
        int k = FIRST_CODE_BIT + i - 1;
        /* Same positions as scanopt_block_make, so the random bits around them have no effect on
           the result. */
        if (block[k / 8] & (0x80u >> (k % 8)))
            value |= 1u << (8 * (i / 8) + (7 - i % 8));
    }
    *code = value;
    return 1;
}
