BEGIN ID_BAS_QUEST Script;
//	Description:	fight the villain in the cave
#include "resource.h"		// resource IDs

START:
	SHOW ID_BMP_CAVE 0 0;
	SHOW ID_BMP_VILLAIN 20 6;
	LEVEL ID_BIN_LEVEL2;
	SPEED ID_BIN_SPEED;
	RETURN;
END;
