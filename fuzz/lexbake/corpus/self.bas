#include "main.bas"
BEGIN x;
END;
