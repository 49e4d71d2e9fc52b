/*
 * Turns the dispatcher's success flag into the exit status.
 */
#include "shell/DispatchCommand.h"

int main(int argc, char** argv) {
    ArgumentVector args(argv, argv + argc);
    return DispatchCommand(args) ? 0 : 1;
}
