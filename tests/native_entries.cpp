/*
 * Hands the suite the two entries linked straight into the test program.
 */
#include "support/entries.h"

const Entries &EntriesUnderTest()
{
    static const Entries entries = {&Ortav_Close, &Ortav_Volume};
    return entries;
}
