BEGIN ID_BAS_CREDITS Script;
//	Description:	the end
#include "resource.h"		// resource IDs

START:
	SHOW ID_BMP_SEA 0 0;
	SHOW ID_BMP_STAR 2 2;
	SHOW ID_BMP_HEART 20 2;
	PRINT "Thanks for playing";
	RETURN;
END;
