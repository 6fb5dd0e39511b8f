BEGIN;
PRINT "first";
RETURN;
PRINT "never";
END;