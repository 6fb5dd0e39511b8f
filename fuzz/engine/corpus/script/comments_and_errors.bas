BEGIN;
START:
// a comment; with a semicolon
PRINT "a"; // trailing
QEL_ERROR "bad thing";
DEBUGBREAK;
x += "s";
END;