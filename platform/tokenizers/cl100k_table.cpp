// Embeds the cl100k rank table generated at build time (tools/tokenizer_json).
#include <cstddef>

#ifndef ZORV_CL100K_TABLE
#error "ZORV_CL100K_TABLE must name the generated table"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".global zorv_cl100k_table_begin\n"
    "zorv_cl100k_table_begin:\n"
    ".incbin \"" ZORV_CL100K_TABLE "\"\n"
    ".global zorv_cl100k_table_end\n"
    "zorv_cl100k_table_end:\n"
    ".previous\n");
