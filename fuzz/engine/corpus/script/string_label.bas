BEGIN;
START:
GOTO jump;
PRINT "skipped";
PRINT "x jump:" ;
PRINT "landed";
RETURN;
END;