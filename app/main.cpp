#include <cstdio>

#include "platform/Version.h"

int main()
{
    std::printf("HeltrixECG %s\n", HELTRIX_VERSION_TEXT);
    return 0;
}
