// pdxtool: looks into and appends to Paradox tables.
//   pdxtool info FILE           header, fields, keys, indexes, code page, counts
//   pdxtool dump FILE           the records as CSV (UTF-8, a header line of field names)
//   pdxtool check FILE          the engine's invariants; exit status 1 when one is broken
//   pdxtool append FILE CSV     inserts the CSV's rows; stops at the first row that fails
//   pdxtool restore BACKUPDIR   puts a migracao-backup-* folder's verified copies back beside it
// Any command on a table first rolls back a post a stopped program left in its journal.
// Exit status: 0 done, 1 failed, 2 wrong usage, 3 restored all but the tables it names (their
// copies were never completed: those tables are left as they are). Messages are in the user's
// language (English or Brazilian Portuguese); the CSV is the same in both.
#include <exception>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/CommandLine.h"
#include "base/ConsoleText.h"
#include "base/Message.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "paradox/Backup.h"
#include "tools/pdxtool/BinaryOutput.h"
#include "tools/pdxtool/Commands.h"

namespace {

int usage() {
    base::writeText(stderr, base::format(msg::PdxtoolUsage));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    base::setLanguage(base::userLanguage());
    const std::vector<std::string> args = base::commandLineArguments(argc, argv);
    if (argc < 2) return usage();
    const std::string_view command = args[1];
    const auto pathArg = [&](int i) {
        return base::pathFromUtf8(args[static_cast<std::size_t>(i)]);
    };
    mig::pdxtool::useBinaryStdout();
    // Records, checks and errors hold the tables' texts and the messages' accents: a Windows
    // console shows them only when they reach it through writeText.
    base::LineWriter outLines(stdout), errLines(stderr);
    std::ostream out(&outLines), err(&errLines);
    try {
        if (command == "info" && argc == 3) return mig::pdxtool::info(pathArg(2), out, err);
        if (command == "dump" && argc == 3) return mig::pdxtool::dump(pathArg(2), out, err);
        if (command == "check" && argc == 3) return mig::pdxtool::check(pathArg(2), out, err);
        if (command == "append" && argc == 4)
            return mig::pdxtool::append(pathArg(2), pathArg(3), out, err);
        if (command == "restore" && argc == 3) {
            // The folder it writes is named before anything is written.
            const pdx::RestoreResult r = pdx::restoreBackup(
                pathArg(2), [](const std::filesystem::path& folder, bool elsewhere) {
                    base::writeText(stdout,
                                    base::format(elsewhere ? msg::PdxtoolRestoringIntoNamedFolder
                                                           : msg::PdxtoolRestoringInto,
                                                 {{"folder", base::utf8OfPath(folder)}}) +
                                        "\n");
                });
            for (const auto& f : r.restored)
                base::writeText(
                    stdout,
                    base::format(msg::PdxtoolRestored, {{"file", base::utf8OfPath(f)}}) + "\n");
            for (const auto& f : r.removed)
                base::writeText(
                    stdout,
                    base::format(msg::PdxtoolRemovedLater, {{"file", base::utf8OfPath(f)}}) + "\n");
            for (const std::string& table : r.notCompleted)
                base::writeText(
                    stderr,
                    "pdxtool: " +
                        base::format(msg::PdxtoolNotRestoredIncomplete, {{"table", table}}) + "\n");
            return r.notCompleted.empty() ? 0 : 3;
        }
    } catch (const std::exception& e) {
        out.flush();
        err.flush();
        base::writeText(stderr, "pdxtool: " + std::string(e.what()) + "\n");
        return 1;
    }
    if (command == "info" || command == "dump" || command == "check" || command == "append" ||
        command == "restore")
        base::writeText(
            stderr,
            "pdxtool: " + base::format(msg::PdxtoolWrongArgumentCount, {{"command", command}}) +
                "\n");
    else
        base::writeText(
            stderr,
            "pdxtool: " + base::format(msg::PdxtoolUnknownCommand, {{"command", command}}) + "\n");
    return usage();
}
