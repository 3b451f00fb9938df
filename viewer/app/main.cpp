/*
 * Program entry: passes the command line to RunHalvorin and returns its exit code.
 */
#include "viewer/app/halvorin_app.h"

int main(int argc, char** argv) {
    return viewer::RunHalvorin(argc, argv);
}
