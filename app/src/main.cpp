/*
 * Hands the command line, unchanged, to the start-up code.
 */
#include "arranque.h"

int main(int argc, char** argv) { nerith::arrancar(argc, argv); }
