// The program's entry point.
#include "shell/QLNMain.h"

int main(int argc, char* argv[]) {
    return QLNMain(argc, argv);
}
