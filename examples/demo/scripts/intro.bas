BEGIN ID_BAS_INTRO Script;
//	Description:	the demo's start: shows the hero on the sky
//	Author & Date:	demo
//
#include "resource.h"		// resource IDs

START:
	SHOW ID_BMP_SKY 0 0;
	SHOW ID_BMP_HERO 16 8;
	PLAY ID_BIN_SPARKLE;
	PRINT "Welcome";
	GOSUB SHOP;
	RETURN;

SHOP:
	LOAD ID_BAS_SHOP;
	RETURN;
END;
