BEGIN ID_BAS_SHOP Script;
//	Description:	the shop sells coins and gems
#include "resource.h"		// resource IDs
#define PRICE_GEM 20

START:
	SHOW ID_BMP_COIN 4 4;
	SHOW ID_BMP_GEM 24 4;
	OFFER ID_BMP_GEM PRICE_GEM;
	TABLE ID_BIN_LOOT;
	RETURN;
END;
