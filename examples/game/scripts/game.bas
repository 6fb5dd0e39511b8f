BEGIN ID_BAS_GAME Game;
//	Description:	a small game: walk the hero with LEFT and RIGHT to the coin,
//			SPACE picks it up for 10 points and a chime
//	Author & Date:	example
//
#include "resource.h"		// resource IDs

#define HERO_Y 80
#define COIN_X 120

START:
	SHOW ID_BMP_FIELD 0 0;
	FONT ID_BMP_FONT;
	PLAY ID_BIN_TWINKLE 0 0;
	PLAY ID_BIN_COIN 0 0;
	coin = LASTPLAY;
	SHOW ID_BMP_HERO 20 HERO_Y;
	hero = LASTSHOW;
	x = 20;
	score = 0;
	TEXT 2 2 "SCORE";
	TEXT 26 2 score;
LOOP:
	IF KEYCODE == 3 AND x > 0 THEN
		x -= 2;
		MOVE hero x HERO_Y;
	IFEND
	IF KEYCODE == 4 AND x < 152 THEN
		x += 2;
		MOVE hero x HERO_Y;
	IFEND
	IF KEYCODE == 12 AND coin != 0 AND x > 112 AND x < 128 THEN
		GOSUB PICKUP;
	IFEND
	WAIT 40;
	GOTO LOOP;
	RETURN;

PICKUP:
	STOP coin;
	coin = 0;
	score += 10;
	TEXT 26 2 score;
	SOUND ID_BIN_CHIME;
	RETURN;
END;
