BEGIN;
START:
PRINT *name;
PRINT #name;
HOST *name #num;
y = *num;
PRINT *missing;
PRINT "never";
END;