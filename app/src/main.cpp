#include "arranque.h"

int main(int argc, char** argv) { return nerith::arrancar(argc, argv); }
