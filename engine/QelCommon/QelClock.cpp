/*
 * Gives the inline clock an ordinary function whose address can be stored.
 */
#include "QelCommon/QelClock.h"

uint32_t QelSystemTime()
{
    return QelSystemTimeInline();
}
