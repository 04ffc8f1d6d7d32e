#pragma once

#include <optional>
#include <string>

namespace nv::test {

// Sets an environment variable for the object's life and then restores its former value (or its
// absence), so that a test cannot leak its settings into the next.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace nv::test
