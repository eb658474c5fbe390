// Environment variables for one test, the old values put back after it. Values are UTF-8 (on
// Windows they go through the wide environment, as the program reads them).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace mig::test {

std::optional<std::string> environmentValue(const std::string& name);
void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) setEnvironmentValue(name, value);
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) saved_[name] = environmentValue(name);
        setEnvironmentValue(name, value);
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace mig::test
