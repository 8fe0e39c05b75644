#include <iostream>

#include "ListTool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return RunListTool(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "renovix-list: " << e.what() << "\n";
        return static_cast<int>(ListToolExit::Input);
    }
}
