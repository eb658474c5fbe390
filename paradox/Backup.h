// Copies of table families taken before a session first writes them, and putting them back.
//
// A backup folder is migracao-backup-YYYYMMDD-HHMMSS beside the tables (or under the folder the
// settings name, then with the table folder's name appended), one per program run and table
// folder. It holds the family files as they were and MIGRACAO-BACKUP.TXT, whose first line
// "folder=PATH" names the folder the files came from, followed by a line "table=NAME" for each
// table whose copy was verified whole, "changed=NAME" once the table was let go changed by this
// run's commits (the copy counts toward Keep), and "dropped=NAME" for a copy removed because its
// run changed nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pdx {

struct SafetyOptions {
    // A copy of each family before the first post of the process into it.
    bool backup = false;
    // Where the backup folders go; empty: beside the tables.
    std::filesystem::path backupFolder;
    // How many verified copies of each table the backup folders of a table folder keep: a
    // folder is deleted once every table in it has this many copies in newer folders.
    int keepBackups = 10;
};

// Process-wide; the program sets them from its settings before it writes.
void configureSafety(const SafetyOptions& options);
SafetyOptions safetyOptions();

// Copies every file of the family of familyFile (.DB, .PX, .MB, .Xnn/.Ynn, .VAL ... : every
// file with the table's name except its journal) into this run's backup folder for the table's
// folder, verifies the copies byte for byte, and lists the copy in the notes ("table=NAME",
// on the disk before it returns); a family copied once by this process is not copied again.
// Throws EngineError naming the file and the reason; nothing of the table is written then.
void backupFamilyForSession(const std::filesystem::path& familyFile,
                            const std::filesystem::path& backupRoot);

// When the table that backupFamilyForSession copied is let go. A copy counts only when what the
// table's commits left differs from it ("changed=NAME" in the notes); then the older backup
// folders of the same table folder in which every table has keepBackups (safetyOptions())
// copies that count in newer folders are deleted: only folders this program made (the name's
// pattern, MIGRACAO-BACKUP.TXT naming that table folder, plain files inside). A copy equal to
// the table (its run committed no change) is removed, with the backup folder when nothing else
// is in it, and nothing is deleted; the next write of the family copies it again. Throws
// EngineError when the notes cannot be written.
void settleSessionBackup(const std::filesystem::path& familyFile,
                         const std::filesystem::path& backupRoot);

// The backup folder this run uses for tables in folder (made on first use).
std::filesystem::path sessionBackupFolder(const std::filesystem::path& folder,
                                          const std::filesystem::path& backupRoot);

struct RestoreResult {
    std::filesystem::path folder;                 // the folder written
    std::vector<std::filesystem::path> restored;  // put back from the backup
    std::vector<std::filesystem::path> removed;   // table files made after the backup
    // Tables whose copy was never completed (its program was stopped while copying, before it
    // wrote them), left as they are: their names as the files have them ("Acadclie").
    std::vector<std::string> notCompleted;
};

// Puts the verified copies of a backup folder back, each verified byte for byte, removes any
// journal of the restored tables, and removes the table files of those families that the backup
// does not hold (a .MB or .Xnn made since): each family is again exactly as backed up. The
// tables go back into the folder the backup folder sits beside, which its notes must name
// (EngineError with both paths when they name another: a folder renamed or moved); a backup
// made under another folder ([Backup] Folder=, as its notes say) goes back into the folder its
// notes name. beforeWriting, when given, is told that folder, and whether the backup was made
// elsewhere, before anything is written. A table whose copy the notes do not list as verified
// is left as it is (notCompleted). Lock files, other tables and other files are left alone.
// Refuses (EngineError naming the folder or file) while the legacy system or another program
// uses the folder or one of those files; nothing is changed then.
RestoreResult restoreBackup(const std::filesystem::path& backupFolder,
                            const std::function<void(const std::filesystem::path& folder,
                                                     bool elsewhere)>& beforeWriting = {});

// Copies a file and reads both back to compare them; throws EngineError on any difference.
void copyVerified(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pdx
