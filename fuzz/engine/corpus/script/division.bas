BEGIN;
START:
a = 7 / 2;
b = -7 / 2;
c = 5 / 0;
d = 9;
d /= 0;
e = m / -1;
f = m - 1;
g = big * big;
h = 6;
h *= 7;
h -= 2;
h += 100;
RETURN h;
END;