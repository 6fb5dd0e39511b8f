BEGIN
L: X;
END;
