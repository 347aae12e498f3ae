// Prints the argument list that the Windows install step gives PowerShell, built by the core's own
// builder, so that host/tests/tools/powershell_table.py can run exactly that list through PowerShell.
//
//   print_install_arguments MODE PACKAGE OWN_EXECUTABLE [LOG_FILE]
//
// MODE is basic_ui, quiet or passive. Each argument is written followed by a NUL byte; then the
// mode's Windows Installer options follow the same way after one empty argument.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "update/windows_install.hpp"

int main(int argc, char** argv) {
    using ravelin::update::InstallMode;
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: print_install_arguments MODE PACKAGE OWN_EXECUTABLE [LOG_FILE]\n";
        return 2;
    }
    const std::string_view mode_name = argv[1];
    InstallMode mode;
    if (mode_name == "basic_ui") {
        mode = InstallMode::basic_ui;
    } else if (mode_name == "quiet") {
        mode = InstallMode::quiet;
    } else if (mode_name == "passive") {
        mode = InstallMode::passive;
    } else {
        std::cerr << "unknown install mode " << mode_name << '\n';
        return 2;
    }
    std::string out;
    std::optional<std::string> log_file;
    if (argc == 5) log_file = argv[4];
    for (const auto& argument : ravelin::update::powershell_arguments(argv[2], mode, argv[3], log_file)) {
        out += argument;
        out += '\0';
    }
    out += '\0';
    for (const auto& option : ravelin::update::install_mode_options(mode)) {
        out += option;
        out += '\0';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
