/*
 * Constructs the application from the command line, then runs the program through WinMain.
 */
#include "app/Startup.h"

int main(int argc, char** argv)
{
    HeltrixApplication application(argc, argv);
    return WinMain();
}
