/* The C interface's header as a strict C99 compiler reads it: this file is
 * compiled with -std=c99 -pedantic-errors and every warning as an error, so a
 * C++ construct or an extension in the header fails the build. */
#include "zel/pendra/pendra_c.h"

/* Strict C rejects an empty translation unit. */
typedef pendra_status header_check_status;
