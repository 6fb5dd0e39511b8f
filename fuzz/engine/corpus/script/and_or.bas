BEGIN;
START:
IF a < 1 OR b > 2 AND c == 3 THEN
  PRINT "true";
IFELSE
  PRINT "false";
IFEND
IF a == 0 && b == 0 || c == 99 THEN
  PRINT "second";
IFEND
IF a == 0 XOR b == 0 THEN
  PRINT "never";
IFEND
RETURN;
END;