#define A 1
BEGIN A;
L: "A // x" A; // c
END;
