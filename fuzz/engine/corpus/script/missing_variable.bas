BEGIN;
START:
IF fresh == 0 THEN
  PRINT "zero";
IFEND
IF word > 1 THEN
  PRINT "never";
IFELSE
  PRINT "not numeric";
IFEND
RETURN;
END;