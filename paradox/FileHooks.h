// Where test builds put their hooks in front of the files the engine opens: a write or flush
// that fails or stops short, a process stopped at a write, a power cut. A program links one of
// two libraries: migracao_file_hooks_off (hooks/FileHooksOff.cpp: none, the programs people
// run) or migracao_file_hooks_test (hooks/FileHooksTest.cpp, driven through
// hooks/FaultInjection.h and the environment: the tests and the programs they stop).
#pragma once

#include <memory>

#include "paradox/File.h"

namespace pdx::hooks {

// The file every read and write of a platform file goes through: the file itself, or one in
// front of it that sees every write, flush and cut before the platform does.
std::unique_ptr<File> hookFile(std::unique_ptr<File> platformFile);

}  // namespace pdx::hooks
