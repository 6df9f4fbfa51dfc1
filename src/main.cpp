/*
 * Starts the program; the result of run becomes the exit status.
 */
#include "lib/program.hpp"

int main() { return vantor::desktop::run(); }
