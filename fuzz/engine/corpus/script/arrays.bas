BEGIN;
START:
PRINT a[2] a[3];
a[2] = 44;
i = 3;
v = a[i];
w = a[i];
PRINT a[4];
PRINT a[0];
b[1] = 5;
PRINT "never";
RETURN;
END;