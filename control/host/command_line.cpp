/*
 * Turns the argument list into one HostCommand, or into a kError one with a message, without
 * touching files or the registry. Every --allow-origin pair is lifted out first, wherever it
 * stands. The first remaining argument then picks help, register, unregister, screenshot or a
 * plain page, and each form checks its own argument count.
 */
#include "control/host/command_line.h"

#include "control/host/origin_rule.h"

namespace control::host {

namespace {

// Leaves kind at its default kError, so every early return is an error command.
HostCommand Error(std::string text) {
    HostCommand command;
    command.error = std::move(text);
    return command;
}

// A lone "-" is not an option, so it passes as a page or library name.
bool IsOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

}  // namespace

HostCommand ParseHostCommand(const std::vector<std::string>& all) {
    HostCommand command;
    // --allow-origin may stand anywhere among the page's arguments.
    std::vector<std::string> args;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != "--allow-origin") {
            args.push_back(all[i]);
            continue;
        }
        // Example: "--allow-origin --help" fails here rather than taking --help as the origin.
        if (i + 1 == all.size() || IsOption(all[i + 1])) {
            return Error("--allow-origin takes an origin");
        }
        const auto origin = ParseOrigin(all[++i]);
        if (!origin) {
            // Not repeated: it may hold a password.
            return Error(
                "--allow-origin takes an http(s) origin alone, such as http://192.168.1.10:8080");
        }
        // The parsed origin's text is stored, not the argument as typed.
        command.allowedOrigins.push_back(origin->toStdString());
    }
    if (args.empty()) {
        return Error("no page given");
    }
    const std::string& first = args[0];
    // Only the first argument is looked at, so "--help page.html" still asks for help; any origins
    // given with it are dropped.
    if (first == "--help" || first == "-h") {
        command.kind = HostCommand::Kind::kHelp;
        command.allowedOrigins.clear();
        return command;
    }
    if (first == "--regserver" || first == "--unregserver") {
        // Origins only mean something with a page, so register and unregister refuse them.
        if (!command.allowedOrigins.empty()) {
            return Error("--allow-origin goes with a page");
        }
        if (args.size() != 2 || IsOption(args[1])) {
            return Error(first + " takes one library");
        }
        command.kind =
            first == "--regserver" ? HostCommand::Kind::kRegister : HostCommand::Kind::kUnregister;
        command.library = args[1];
        return command;
    }
    if (first == "--screenshot") {
        // Exactly a PNG file and then a page: "--screenshot out.png" alone, or with two pages,
        // fails.
        if (args.size() != 3 || IsOption(args[1]) || IsOption(args[2])) {
            return Error("--screenshot takes a PNG file and a page");
        }
        command.kind = HostCommand::Kind::kScreenshot;
        command.png = args[1];
        command.page = args[2];
        return command;
    }
    // Any other leading option, such as -x, is refused before the page count is checked.
    if (IsOption(first)) {
        return Error("unknown option " + first);
    }
    // Two page arguments, such as "a.html b.html", fail here.
    if (args.size() != 1) {
        return Error("one page only");
    }
    command.kind = HostCommand::Kind::kOpen;
    command.page = first;
    return command;
}

const char* HostUsage() {
    return "usage: kestrin-host PAGE\n"
           "       kestrin-host --screenshot PNG PAGE\n"
           "       kestrin-host --regserver LIB | --unregserver LIB\n"
           "       kestrin-host --help\n"
           "\n"
           "A browser for pages that embed registered controls: each <object> whose classid\n"
           "names a registered control gets that control, driven by the page's script.\n"
           "Only PAGE's own pages get the controls: those of its origin (scheme, host and\n"
           "port) for an http(s) page, those in its folder for a file; and those of each\n"
           "ORIGIN allowed. Frames and pages of any other origin get none; standard error\n"
           "names each such origin.\n"
           "\n"
           "arguments:\n"
           "  PAGE                a file, or an http(s) or file URL\n"
           "\n"
           "options:\n"
           "  --allow-origin ORIGIN\n"
           "                      with a page: pages of ORIGIN (http(s)://host[:port]) get\n"
           "                      the controls too; may be repeated\n"
           "  --screenshot PNG    open PAGE; once it logs \"kestrin-host: screenshot\", save\n"
           "                      the window as the screen shows it to PNG and quit\n"
           "  --regserver LIB     register the classes of the control library LIB\n"
           "  --unregserver LIB   remove them from the registry\n"
           "  -h, --help          print this help and quit\n"
           "\n"
           "The class registry is $CAMSUITE_REGISTRY, else camsuite/registry in the user's data\n"
           "folder ($XDG_DATA_HOME, or ~/.local/share).\n";
}

}  // namespace control::host
