BEGIN x;
#include "resource.h"
L: SHOW ID_BMP_HERO TWICE;
END;
