// pxlib-read TABLE.DB...: what pxlib, the independent reader, reads from each table (its header
// facts, fields and records, one line each), so that scripts can hold tables written by another
// build of the program against the same tables written here. Exits 1 when pxlib cannot read a
// table or warns while reading it.
#include <exception>
#include <iostream>

#include "tests/support/Pxlib.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            const mig::test::PxTable t = mig::test::readWithPxlib(argv[i]);
            std::cout << "type " << t.fileType << " version " << t.fileVersion << " code page "
                      << t.codePage << " keys " << t.keyFields << " record size " << t.recordSize
                      << " records " << t.headerRecordCount << " autoincrement " << t.autoIncrement
                      << "\n";
            for (const auto& f : t.fields)
                std::cout << "field " << f.name << " " << f.type << " " << f.size << "\n";
            for (const auto& record : t.records) {
                const char* separator = "";
                for (const auto& value : record) {
                    std::cout << separator << value;
                    separator = "|";
                }
                std::cout << "\n";
            }
            for (const auto& w : t.warnings) {
                std::cerr << argv[i] << ": pxlib: " << w << "\n";
                status = 1;
            }
        } catch (const std::exception& e) {
            std::cerr << argv[i] << ": " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}
