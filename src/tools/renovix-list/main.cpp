/*
 * Runs the list tool on the command line's arguments and turns an exception that escapes it into a
 * message on stderr and exit code 2.
 */
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define RENOVIX_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define RENOVIX_ISATTY(f) isatty(fileno(f))
#endif

#include "ListTool.h"

int main(int argc, char** argv) {
    // The program's own name, argv[0], is left out.
    std::vector<std::string> args(argv + 1, argv + argc);

    try {
        return RunListTool(args, std::cout, std::cerr, RENOVIX_ISATTY(stderr) != 0);
    } catch (const std::exception& e) {
        std::cerr << "renovix-list: " << e.what() << "\n";
        return static_cast<int>(ListToolExit::Input);
    }
}
