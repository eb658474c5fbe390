// Holds a legacy table open for writing, as another program writing it would, until it is told
// to let go: the programs under test then meet the table in use.
//   table-holder TABLE SIGNAL SECONDS
// opens TABLE for writing, makes the file SIGNAL once it holds the table, and closes the table
// when SIGNAL is removed (or after SECONDS). Exit status 0 when the table was held and let go;
// 1 with the reason on the standard error otherwise. A test tool.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <fstream>

#include "paradox/Table.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: table-holder TABLE SIGNAL SECONDS\n");
        return 2;
    }
    const std::filesystem::path signal(argv[2]);
    try {
        const auto table = pdx::Table::open(std::filesystem::path(argv[1]));
        if (!table->writeRefusal().empty()) {
            std::fprintf(stderr, "table-holder: %s\n", table->writeRefusal().c_str());
            return 1;
        }
        if (!std::ofstream(signal)) {
            std::fprintf(stderr, "table-holder: cannot make the signal file\n");
            return 1;
        }
        const ULONGLONG end =
            GetTickCount64() + static_cast<ULONGLONG>(std::wcstod(argv[3], nullptr) * 1000);
        while (std::filesystem::exists(signal)) {
            if (GetTickCount64() >= end) {
                std::fprintf(stderr, "table-holder: the signal file was never removed\n");
                return 1;
            }
            Sleep(50);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "table-holder: %s\n", e.what());
        return 1;
    }
}
