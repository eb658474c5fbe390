// A small INI reader: [Section] headers, Key=Value lines, comments starting with ";" or "#".
// Section and key names compare without regard to ASCII case. Values are trimmed; a value in
// double quotes loses them ("," is ,). Text is UTF-8 and passes through untouched; a line that is
// not UTF-8 (a file saved in a Windows code page) is refused, naming its key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mig {

class IniFile {
  public:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
        int line = 0;
    };

    // Throws DataError naming the file and the line for a line that is neither a section, a
    // setting nor a comment, a setting before any section, a key given twice in a section, or a
    // line that is not UTF-8.
    static IniFile parse(std::string_view text, const std::filesystem::path& file);
    static IniFile load(const std::filesystem::path& file);  // DataError when unreadable

    const Entry* find(std::string_view section, std::string_view key) const;
    std::vector<const Entry*> section(std::string_view name) const;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::vector<Entry> entries_;
};

}  // namespace mig
