#define
#include
#include <
#include "
BEGIN