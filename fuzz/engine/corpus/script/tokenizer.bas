BEGIN;
START:
a=b;
x = 7 -2 ;
MOVE(1, "two words", *b) ;
c = 1|-1;
RETURN;
END;