BEGIN;
START:
v = "hi there";
SET w "x";
PRINT v w;
PRINT "ok" 12 v;
RETURN;
END;