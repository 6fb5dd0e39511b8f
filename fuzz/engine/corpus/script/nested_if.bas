BEGIN;
START:
IF a == 1 THEN
  IF b == 1 THEN
    PRINT "inner";
  IFELSE
    PRINT "inner-else";
  IFEND
  PRINT "outer";
IFELSE
  PRINT "outer-else";
IFEND
PRINT "after";
RETURN;
END;