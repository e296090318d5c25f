#include "cli/DebugCommand.h"
#include "core/Version.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usage =
    "Usage: kestrune-cli COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  --help     show this text\n"
    "  --version  print the version\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(usage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestrune-cli %s\n", kestrune::versionString());
        return 0;
    }
    if (std::strcmp(argv[1], "debug") == 0)
        return kestrune::cli::runDebugCommand(argc - 2, argv + 2);
    std::fprintf(stderr, "kestrune-cli: unknown command '%s'\n%s", argv[1], usage);
    return 2;
}
