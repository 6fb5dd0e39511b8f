#include "LexBake.h"

int main(int argc, char** argv)
{
    return LexMain(std::vector<std::string>(argv, argv + argc));
}
