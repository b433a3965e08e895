/*
 * Hands start-up and the event loop to lib::run.
 */
#include "lib.h"

int main() { return lib::run(); }
